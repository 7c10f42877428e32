// The work server's records: work files, the user file and the expiry pass,
// called directly in a temporary working directory (no server thread).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "net/heldranges.h"
#include "net/server.h"
#include "net/serverrecords.h"
#include "net/serverstate.h"
#include "tests/net/serverfixture.h"

namespace isopow::test {
namespace {

using ServerRecords = ServerTest;

// ORed over the holder's number in an entry's user field, so a finished entry still names its
// user: 7 | Done is user 7's finished range.
constexpr uint32_t Done = net::DoneBit;

// Follows one work file from load to last free entry. After each accepted change the test checks
// both the row in memory and the bytes on disk, since ReserveEntry has to keep the two in step.
// After a refused change neither may move.
TEST_F(ServerRecords, ReservationsFollowTheHolderAndReachTheFile) {
    const uint32_t before = Packed(2026, 3, 9);
    // Entries 0 and 3 are free (user 0), 1 is held by user 7 and 2 was finished by user 7. That
    // gives firstFree 0 and a free fraction of 2 / 4 = 0.5.
    Write("RESTA1", WorkFileImage({{before, 0}, {before, 7}, {before, 7 | Done}, {before, 0}}));
    net::LoadServerData();
    ASSERT_EQ(net::ServerSide.workRows.size(), 1u);
    // A reference into workRows, so the checks below see what ReserveEntry changes without
    // fetching the row again.
    net::WorkRow& row = net::ServerSide.workRows[0];
    EXPECT_EQ(row.count, 4);
    EXPECT_EQ(row.restaType, 1);
    EXPECT_EQ(row.power, 8);
    EXPECT_EQ(row.firstFree, 0);
    EXPECT_FLOAT_EQ(row.freeFraction, 0.5f);

    // Entry 0 for user 3: the next free one is 3, and the 8 bytes at offset
    // 64 are the entry's time and user on disk; nothing else changed.
    const std::string old = Read("RESTA1");
    ASSERT_TRUE(net::ReserveEntry(3, 0, 0, false));
    EXPECT_EQ(row.firstFree, 3);
    EXPECT_FLOAT_EQ(row.freeFraction, 0.25f);
    // ReserveEntry has updated the row's figures for a single entry. Counting a copy from scratch
    // must give the same figures, or the two ways of keeping them have drifted apart.
    net::WorkRow rescanned = row;
    net::UpdateRowStats(rescanned);
    EXPECT_EQ(rescanned.firstFree, row.firstFree);
    EXPECT_EQ(rescanned.freeCount, row.freeCount);
    std::string disk = Read("RESTA1");
    EXPECT_EQ(EntryTimeOf(disk, 0), clockNow.load());
    EXPECT_EQ(EntryUserOf(disk, 0), 3);
    // The header takes 64 bytes and each entry 8, so entry 0 ends at 72. The bytes on both sides
    // of it must be as they were.
    EXPECT_EQ(disk.substr(72), old.substr(72));
    EXPECT_EQ(disk.substr(0, 64), old.substr(0, 64));

    // The holder renews its own entry; another user cannot take it, and the
    // done entry is nobody's to change.
    clockNow = Packed(2026, 3, 11, 8, 30);
    // A renewal only moves the time on: the entry was already taken, so the number of free entries
    // stays at 1.
    EXPECT_TRUE(net::ReserveEntry(7, 0, 1, false));
    disk = Read("RESTA1");
    EXPECT_EQ(EntryTimeOf(disk, 1), clockNow.load());
    EXPECT_EQ(EntryUserOf(disk, 1), 7);
    struct Refused {
        int32_t user;
        int row;
        int32_t entry;
        bool done;
    };
    // The first two rows try user 7's held entry as user 3, the next three the finished entry,
    // even as its own user. The rest are out of range: there is one row (index 0) with entries 0
    // to 3, so row 1 and entry 4 are the first values past the end. INT32_MAX would overflow a
    // 32-bit byte offset of 64 + 8 * entry if the range were not checked first.
    const Refused refused[] = {
        {3, 0, 1, false},  {3, 0, 1, true},  {7, 0, 2, false},  {7, 0, 2, true},  {3, 0, 2, false},
        {3, -1, 3, false}, {3, 1, 3, false}, {3, 0, -1, false}, {3, 0, 4, false}, {3, 0, INT32_MAX, true},
    };
    const std::string settled = Read("RESTA1");
    for (const auto& r : refused) {
        SCOPED_TRACE(Format("user %d row %d entry %d", r.user, r.row, r.entry));
        EXPECT_FALSE(net::ReserveEntry(r.user, r.row, r.entry, r.done));
    }
    EXPECT_EQ(Read("RESTA1"), settled);
    EXPECT_EQ(row.firstFree, 3);
    EXPECT_EQ(row.freeCount, 1);

    // Marking done sets bit 31 over the holder's number; the last free
    // entry taken leaves the first free one at N.
    EXPECT_TRUE(net::ReserveEntry(3, 0, 3, true));
    // With bit 31 set the user field is negative as a signed number, so it is compared as
    // unsigned.
    EXPECT_EQ(static_cast<uint32_t>(EntryUserOf(Read("RESTA1"), 3)), 3 | Done);
    EXPECT_EQ(row.firstFree, 4);
    EXPECT_FLOAT_EQ(row.freeFraction, 0.0f);
}

// The entry count in the header is only a claim. The row's count must come from the whole entries
// present, because later writes use it as their bound.
TEST_F(ServerRecords, AHeaderClaimingMoreEntriesThanTheFileHoldsCountsThoseHeld) {
    // Three entries and a piece of a fourth, under a header claiming ten;
    // and a file claiming a negative count.
    Write("RESTA0", WorkFileImage({{0, 5}, {0, 0}, {0, 0}}, 10) + "abc");
    Write("RESTA2", WorkFileImage({{0, 0}}, -4));
    net::LoadServerData();
    ASSERT_EQ(net::ServerSide.workRows.size(), 2u);
    // Ten are claimed, but only three whole entries follow the header; the 3 bytes of "abc" make
    // no entry. Entry 0 is held by user 5, so the first free one is 1 and 2 of 3 are free.
    EXPECT_EQ(net::ServerSide.workRows[0].count, 3);
    EXPECT_EQ(net::ServerSide.workRows[0].firstFree, 1);
    EXPECT_FLOAT_EQ(net::ServerSide.workRows[0].freeFraction, 2.0f / 3.0f);
    // A negative count becomes 0. The row stays in the list with nothing in it, and firstFree
    // equals the count, as it does for a row that is full.
    EXPECT_EQ(net::ServerSide.workRows[1].count, 0);
    EXPECT_EQ(net::ServerSide.workRows[1].firstFree, 0);
    const std::string old = Read("RESTA0");
    // Entry 3 would start at 64 + 3 * 8 = 88, right on the "abc" tail, so accepting it would
    // overwrite the tail and lengthen the file.
    EXPECT_FALSE(net::ReserveEntry(1, 0, 3, false));
    EXPECT_FALSE(net::ReserveEntry(1, 1, 0, false));
    EXPECT_EQ(Read("RESTA0"), old);
    EXPECT_TRUE(net::ReserveEntry(1, 0, 2, false));
    EXPECT_EQ(Read("RESTA0").size(), old.size());
    EXPECT_EQ(EntryUserOf(Read("RESTA0"), 2), 1);
    // Nothing to hand out from the empty row, whatever its header says.
    EXPECT_EQ(net::HandOutWork(1, 6), std::optional<std::string>("RESTA=0,1,2,0"));
    EXPECT_EQ(net::HandOutWork(1, 6), std::nullopt);
}

// Record n lies at 512 * n in the user file. Record 0 is a blank that belongs to nobody, so
// users.count is 1 in a fresh folder and is also the next number to give out.
TEST_F(ServerRecords, AFreshFolderGetsItsUserFileAndNumbersStartAtOne) {
    net::LoadServerData();
    EXPECT_TRUE(net::ServerSide.workRows.empty());
    EXPECT_EQ(LinesWith("Cannot serve: no work file").size(), 1u);
    EXPECT_EQ(Read("USERS.DAT"), std::string(512, '\0'));
    EXPECT_EQ(net::ServerSide.users.count, 1);
    EXPECT_FALSE(net::FindUser(0));
    EXPECT_FALSE(net::FindUser(1));
    EXPECT_EQ(net::HandOutWork(1, 0), std::nullopt);

    clockNow = Packed(2026, 3, 10, 14, 5);
    EXPECT_EQ(net::NewUser(), 1);
    std::string disk = Read("USERS.DAT");
    ASSERT_EQ(disk.size(), 1024u);
    // Offset 8 of a record holds the time it was made. The bytes from 12 on, where the time of the
    // last save and the texts go, start as zeros.
    EXPECT_EQ(static_cast<uint32_t>(Le32(disk, 512 + 8)), clockNow.load());
    EXPECT_EQ(disk.substr(512 + 12), std::string(500, '\0'));
    EXPECT_EQ(net::NewUser(), 2);
    EXPECT_EQ(Read("USERS.DAT").size(), 1536u);
    // With users 1 and 2 made, 3 is the first number past the end. 1 << 40 does not fit in 32
    // bits, and cutting it down would turn it into 0.
    for (const int64_t n : {int64_t{0}, int64_t{3}, int64_t{-1}, int64_t{1} << 40}) EXPECT_FALSE(net::FindUser(n)) << n;

    // SaveUser writes the record in memory over 512 * n and stamps it.
    auto record = net::FindUser(1);
    ASSERT_TRUE(record);
    record->SetPassword(0x1234abcdu);
    record->SetText(0, "Ann");
    // Longer than its field on purpose: text i starts at 16 + 128 * i, so text 2 is at 272 and
    // keeps 127 characters and a closing zero.
    record->SetText(2, std::string(200, 't'));
    // Moved on from 14:05 so that the save time at offset 12 can be told from the creation time at
    // offset 8.
    clockNow = Packed(2026, 3, 10, 15, 0);
    net::SaveUser(1);
    disk = Read("USERS.DAT");
    ASSERT_EQ(disk.size(), 1536u);
    EXPECT_EQ(disk.substr(512, 512), std::string(record->Bytes(), 512));
    EXPECT_EQ(static_cast<uint32_t>(Le32(disk, 512)), 0x1234abcdu);
    EXPECT_EQ(static_cast<uint32_t>(Le32(disk, 512 + 12)), clockNow.load());
    EXPECT_EQ(disk.substr(512 + 16, 4), std::string("Ann\0", 4));
    EXPECT_EQ(record->Text(2), std::string(127, 't'));
    EXPECT_EQ(disk[272 + 512 + 127], '\0');
    // User 2's record must still be blank except for its creation time, which shows that saving
    // user 1 did not spill into its neighbour.
    EXPECT_EQ(disk.substr(1024), std::string(512, '\0').replace(8, 4, disk.substr(1024 + 8, 4)));
    // Nobody's record: nothing written.
    net::SaveUser(0);
    // 3 equals users.count, so writing it would add a record to the file that no user was given.
    net::SaveUser(3);
    EXPECT_EQ(Read("USERS.DAT"), disk);

    // A later load reads the records back.
    net::LoadServerData();
    EXPECT_EQ(net::ServerSide.users.count, 3);
    ASSERT_TRUE(net::FindUser(1));
    EXPECT_EQ(net::FindUser(1)->Text(0), "Ann");
}

TEST_F(ServerRecords, ResetForgetsTheRecordsGuardsAndHeldRanges) {
    Write("RESTA0", WorkFileImage({{0, 0}, {0, 0}}));
    ASSERT_TRUE(net::LoadServerData());
    ASSERT_EQ(net::HandOutWork(1, 0), std::optional<std::string>("RESTA=0,0,1,0"));
    net::RebuildHeldRanges();
    ASSERT_FALSE(net::ServerSide.heldRanges.empty());
    // Set by hand, so that Reset has values other than the defaults to clear.
    net::ServerSide.guards.fullTold = true;
    net::ServerSide.statsDue = 1;
    ASSERT_FALSE(net::ServerSide.workRows.empty());

    net::ServerSide.Reset();
    EXPECT_TRUE(net::ServerSide.workRows.empty());
    EXPECT_EQ(net::ServerSide.users.count, 0);
    EXPECT_TRUE(net::ServerSide.users.records.empty());
    EXPECT_TRUE(net::ServerSide.heldRanges.empty());
    EXPECT_FALSE(net::ServerSide.guards.fullTold);
    EXPECT_EQ(net::ServerSide.statsDue, 0);
    // Loaded again, the file still says who holds the range.
    ASSERT_TRUE(net::LoadServerData());
    // The held ranges are derived from the entries in the rows, so they have to be rebuilt after
    // each load. Entry 0, which HandOutWork wrote to the file for user 1, counts as that user's
    // one range.
    net::RebuildHeldRanges();
    EXPECT_EQ(net::HeldRanges(1), 1);
}

// Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
// an end, so reading either would hang the server at its start. The size bounds keep a huge file
// from being read into memory.
TEST_F(ServerRecords, FilesThatAreNotRegularOrTooLargeAreNeitherReadNorWaitedFor) {
    const std::string row = WorkFileImage({{0, 0}, {0, 0}});
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const std::string&)> make;
        std::string problem;
    };
    // gtest's ASSERT macros return from the function they stand in, which must return void. Here
    // they leave only the lambda, not the test.
    const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const auto zero = [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); };
    // Returns a maker for a file of the given size. truncate sets the length without writing the
    // data, so a file one byte over the bound costs hardly any disk space.
    const auto huge = [](size_t size) {
        return [size](const std::string& path) {
            WriteFile(path, "");
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        };
    };
    const Case cases[] = {
        {"work file FIFO", "RESTA3", fifo, "is not a regular file"},
        {"work file link to /dev/zero", "RESTA3", zero, "is not a regular file"},
        {"work file too large", "RESTA3", huge(net::MaxWorkFileBytes + 1),
         Format("is larger than %zu bytes", net::MaxWorkFileBytes)},
        {"user file FIFO", "USERS.DAT", fifo, "is not a regular file"},
        {"user file link to /dev/zero", "USERS.DAT", zero, "is not a regular file"},
        {"user file too large", "USERS.DAT", huge(net::MaxUsersFileBytes + 1),
         Format("is larger than %zu bytes", net::MaxUsersFileBytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOutput();
        // A new folder for each case, entered with chdir because the server opens its files by
        // relative name. The valid RESTA1 beside the bad file shows whether the rest is still
        // loaded.
        TempDir folder;
        ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
        WriteFile(folder.File("RESTA1"), row);
        c.make(folder.File(c.file));
        struct stat before {};
        // lstat looks at the link itself. stat would follow it and report on /dev/zero instead.
        ASSERT_EQ(::lstat(folder.File(c.file).c_str(), &before), 0);
        const bool users = c.file == "USERS.DAT";
        EXPECT_EQ(net::LoadServerData(), !users);
        EXPECT_EQ(LinesWith("Server: " + c.file + " " + c.problem).size(), 1u);
        // Without its users nothing is served; a work file is left out.
        EXPECT_EQ(net::ServerSide.workRows.size(), users ? 0u : 1u);
        struct stat after {};
        ASSERT_EQ(::lstat(folder.File(c.file).c_str(), &after), 0);
        // The same type, permissions and size as before mean that the load neither replaced the
        // file with a new one nor cut it.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(ReadFile(folder.File("RESTA1")), row);
        net::FreeServerData();
        // Back to the fixture's folder before this case's temporary one goes out of scope.
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    }
}

// 1024 + 100 bytes hold two whole records, so the count is 2 and the next user is number 2. Its
// record is written at 1024, over the fragment, and must be whole: no 'x' may remain behind its
// time.
TEST_F(ServerRecords, ARecordCutShortIsOverwrittenByTheNextUser) {
    std::string users = UsersImage({0, 0});
    Write("USERS.DAT", users + std::string(100, 'x'));
    net::LoadServerData();
    EXPECT_EQ(net::ServerSide.users.count, 2);
    EXPECT_EQ(net::NewUser(), 2);
    const std::string disk = Read("USERS.DAT");
    ASSERT_EQ(disk.size(), 1536u);
    EXPECT_EQ(disk.substr(0, 1024), users);
    EXPECT_EQ(disk.substr(1024 + 12), std::string(500, '\0'));
}

TEST_F(ServerRecords, InfoValuesAreCutToTheirFieldWidths) {
    Write("USERS.DAT", UsersImage({0, 0}));
    net::LoadServerData();
    auto record = net::FindUser(1);
    ASSERT_TRUE(record);
    // The five values share 6 bytes at offset 400, with widths 1, 1, 2, 1 and 1. High bits are
    // dropped rather than clamped: 260 becomes 260 - 256 = 4, 70000 becomes 70000 - 65536 = 4464
    // (0x1170, stored as 70 11), and 513 becomes 1.
    const uint32_t values[5] = {1, 260, 70000, 3, 513};
    record->SetInfo(values);
    const std::string bytes(record->Bytes() + 400, 6);
    EXPECT_EQ(bytes, std::string("\x01\x04\x70\x11\x03\x01", 6));
    const uint32_t back[5] = {1, 4, 70000 & 0xFFFF, 3, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(record->Info(i), back[i]) << i;
}

TEST_F(ServerRecords, MakeWorkFileWritesAFreshFileAndRefusesTheRest) {
    std::string why;
    ASSERT_TRUE(net::MakeWorkFile(5, 3, &why)) << why;
    EXPECT_EQ(Read("RESTA5"), WorkFileImage({{}, {}, {}}));
    // Not a valid work file, yet its name is taken, so MakeWorkFile must leave its contents alone.
    Write("RESTA6", "keep");
    struct Case {
        int32_t type, count;
        const char* why;
    };
    const Case refused[] = {
        {5, 3, "RESTA5 exists already"},
        {6, 1, "RESTA6 exists already"},
        {-1, 1, "Resta type must be 0 to 29"},
        {30, 1, "Resta type must be 0 to 29"},
        {7, 0, "number of entries must be 1 to 100000000"},
        {7, -5, "number of entries must be 1 to"},
        {7, 100000001, "number of entries must be 1 to"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(Format("type %d count %d", c.type, c.count));
        // Cleared so that a message left by the case before cannot satisfy this one.
        why.clear();
        EXPECT_FALSE(net::MakeWorkFile(c.type, c.count, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(Read("RESTA5"), WorkFileImage({{}, {}, {}}));
    EXPECT_EQ(Read("RESTA6"), "keep");
    // The refused counts were for type 7, so a file here would mean that it was created before the
    // count was checked.
    EXPECT_FALSE(FileExists(dir.File("RESTA7")));
    // A made file is served.
    net::LoadServerData();
    ASSERT_EQ(net::ServerSide.workRows.size(), 2u);
    EXPECT_EQ(net::ServerSide.workRows[0].count, 3);
    EXPECT_EQ(net::HandOutWork(2, 8), std::optional<std::string>("RESTA=5,0,1,0"));
}

// An unfinished reservation is released when its counted age is over 30 days or below 0, that is,
// when it was taken on a later day than now. The hour plays no part: 23:00 against 01:00 on the
// same day has age 0 and is kept.
TEST_F(ServerRecords, ExpiryReleasesOldAndFutureReservationsAndRewritesTheFile) {
    struct Case {
        uint32_t taken;
        uint32_t now;
        bool released;
    };
    // Counted days: 31 per month and 12 x 31 per year, plus the days.
    const Case cases[] = {
        {Packed(2026, 3, 1), Packed(2026, 3, 31, 23, 59), false},  // 30 days
        {Packed(2026, 3, 1), Packed(2026, 4, 1, 0, 0), true},      // 31 days
        {Packed(2026, 2, 2), Packed(2026, 3, 1), false},           // 31 + 1 - 2 = 30
        {Packed(2026, 2, 28), Packed(2026, 3, 31), true},          // 31 + 3
        {Packed(2025, 3, 10), Packed(2026, 3, 10), true},          // a year
        {Packed(2026, 3, 10, 23), Packed(2026, 3, 10, 1), false},  // later the same day
        {Packed(2026, 3, 11), Packed(2026, 3, 10), true},          // a day ahead of now
        {Packed(2027, 1, 1), Packed(2026, 3, 10), true},           // a year ahead
        {Packed(2026, 12, 26), Packed(2027, 1, 1), false},         // over the new year: 6 days
        {Packed(2026, 12, 1), Packed(2027, 1, 1), true},           // 31 days
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("taken %08x now %08x", c.taken, c.now));
        // Far past the limit, and given to the free and the finished entries: age alone must not
        // change those, only entries that are held and not done.
        const uint32_t old = Packed(2020, 1, 1);
        Write("RESTA3",
              WorkFileImage({{old, 0}, {c.taken, 9}, {old, 9 | Done}, {c.taken, 4}, {old, 4 | Done}}, 5, 'h'));
        net::LoadServerData();
        ASSERT_EQ(net::ServerSide.workRows.size(), 1u);
        clockNow = c.now;
        net::ExpireReservations();
        const std::string disk = Read("RESTA3");
        // Release clears the user and leaves the time as it was. Users 9 and 4 each have a held
        // and a finished entry, and only the held ones change.
        const std::vector<Entry> after =
            c.released ? std::vector<Entry>{{old, 0}, {c.taken, 0}, {old, 9 | Done}, {c.taken, 0}, {old, 4 | Done}}
                       : std::vector<Entry>{{old, 0}, {c.taken, 9}, {old, 9 | Done}, {c.taken, 4}, {old, 4 | Done}};
        EXPECT_EQ(disk, WorkFileImage(after, 5, 'h'));
        EXPECT_EQ(disk, net::ServerSide.workRows[0].image);
        // Entry 0 is free from the start. A release adds entries 1 and 3, which makes 3 of 5, or
        // 0.6, against 1 of 5, or 0.2.
        EXPECT_EQ(net::ServerSide.workRows[0].freeCount, c.released ? 3 : 1);
        EXPECT_FLOAT_EQ(net::ServerSide.workRows[0].freeFraction, c.released ? 0.6f : 0.2f);
        // The next range handed out is the first free one.
        EXPECT_EQ(net::HandOutWork(2, 6), std::optional<std::string>("RESTA=3,0,1,0"));
        // Entry 0 has just gone out. Entry 1 follows only if it was released; otherwise the
        // remaining four are held or done.
        EXPECT_EQ(net::HandOutWork(2, 6), c.released ? std::optional<std::string>("RESTA=3,1,2,0") : std::nullopt);
    }
}

// The permission bits without the file type. A file that cannot be examined gives 0, which matches
// none of the modes expected below.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(ServerRecords, TheUserFileIsMadePrivateAndWorkFilesKeepTheirPermissions) {
    // No umask narrows what the program asks for.
    const mode_t mask = ::umask(0);
    Write("RESTA3", WorkFileImage({{Packed(2020, 1, 1), 9}, {0, 0}}));
    ASSERT_EQ(::chmod(dir.File("RESTA3").c_str(), 0640), 0);
    net::LoadServerData();
    EXPECT_EQ(ModeOf(dir.File("USERS.DAT")), 0600u);
    EXPECT_TRUE(net::ReserveEntry(1, 0, 1, false));
    // Entry 0 dates from 2020, so this pass really rewrites the file. The mode checked below has
    // therefore survived both a single reservation and a rewrite.
    net::ExpireReservations();
    ::umask(mask);
    EXPECT_EQ(EntryUserOf(Read("RESTA3"), 0), 0);
    EXPECT_EQ(ModeOf(dir.File("RESTA3")), 0640u);
}

// A number goes through ReserveUser, then either CommitUser, which writes the record, or
// ReleaseUser, which frees the number. Until the commit FindUser does not know it and the file
// does not grow for it.
TEST_F(ServerRecords, UserNumbersHeldByDialoguesAreMadeOnCommitAndReusedOnRelease) {
    Write("USERS.DAT", UsersImage({0, 0}));
    net::LoadServerData();
    // Two dialogues hold 2 and 3; neither is a user yet.
    EXPECT_EQ(net::ReserveUser(), 2);
    EXPECT_EQ(net::ReserveUser(), 3);
    EXPECT_FALSE(net::FindUser(2));
    EXPECT_EQ(Read("USERS.DAT").size(), 2 * 512u);
    // 3 is made first: 2 is still held, and nobody finds it.
    EXPECT_TRUE(net::CommitUser(3));
    // Record 3 ends at 4 * 512, so the file now also covers the place of record 2. FindUser must
    // still refuse 2, although its number is below the count.
    EXPECT_EQ(Read("USERS.DAT").size(), 4 * 512u);
    EXPECT_TRUE(net::FindUser(3));
    EXPECT_FALSE(net::FindUser(2));
    // The first commit ended the hold on 3, and a number that is not held cannot be committed.
    EXPECT_FALSE(net::CommitUser(3));
    // 2 is given back: the next new user gets it, and its record then.
    net::ReleaseUser(2);
    EXPECT_FALSE(net::FindUser(2));
    EXPECT_EQ(net::ReserveUser(), 2);
    EXPECT_TRUE(net::CommitUser(2));
    EXPECT_TRUE(net::FindUser(2));
    // The record's creation time is written at the commit, also for a number whose place in the
    // file existed before.
    EXPECT_EQ(static_cast<uint32_t>(Le32(Read("USERS.DAT"), 2 * 512 + 8)), clockNow.load());
    // A number released at the end is simply free again.
    EXPECT_EQ(net::ReserveUser(), 4);
    net::ReleaseUser(4);
    EXPECT_EQ(net::NewUser(), 4);
    EXPECT_EQ(Read("USERS.DAT").size(), 5 * 512u);

    // The user file never grows past its bound.
    net::ServerSide.users.count = net::MaxUsers - 1;
    EXPECT_EQ(net::ReserveUser(), net::MaxUsers - 1);
    EXPECT_EQ(net::ReserveUser(), -1);
}

}  // namespace
}  // namespace isopow::test

/*
 * Keeps the work files and the user file as byte images in ServerSide and changes them in place,
 * then writes just the changed entry or record to the same offset in its file. LoadServerData
 * fills the tables and has to run before the rest can find a row or a user. Ranges go through
 * ReserveEntry, which also keeps the row's free statistics current. A user number goes from
 * ReserveUser to either CommitUser or ReleaseUser, and FindUser does not show it before the
 * commit.
 */
#include "net/serverrecords.h"
#include "net/serverstate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/output.h"
#include "net/authguard.h"
#include "net/packedtime.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "resta/restatypes.h"

namespace isopow::net {

namespace {

using platform::GetLittleEndian32;
using platform::SetLittleEndian32;

// Writes `size` bytes at `offset` of an existing file (or, with `create`,
// of a file made when missing, readable and writable by its owner only; a
// file that exists keeps its permissions). A write of one entry or one
// record is a single call at an offset that is a multiple of its size, so
// it never straddles a disk block: a crash leaves the old bytes or the new
// ones.
bool WriteAt(const std::string& name, const char* bytes, size_t size, off_t offset, bool create) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; an error
    // or a zero count ends it and the result is false.
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

// Entry 3 starts at 64 + 8 * 3 = 88. With i equal to the entry count this is the size of the whole
// file, which MakeWorkFile uses.
size_t EntryOffset(int32_t i) { return WorkHeaderSize + WorkEntrySize * static_cast<size_t>(i); }

}  // namespace

// The index is not checked here: i must be from 0 to count - 1, which LoadServerData keeps within
// the image.
uint32_t WorkRow::EntryTime(int32_t i) const {
    return static_cast<uint32_t>(GetLittleEndian32(image.data() + EntryOffset(i)));
}

// The sign tells the state: 0 is free, a positive value is the holder, and a negative one is done,
// since DoneBit is the sign bit. Done by user 5 is 0x80000005.
int32_t WorkRow::EntryUser(int32_t i) const { return GetLittleEndian32(image.data() + EntryOffset(i) + 4); }

// Changes the image only; the caller writes the entry to the file and corrects the free
// statistics.
void WorkRow::SetEntry(int32_t i, uint32_t time, int32_t user) {
    SetLittleEndian32(image.data() + EntryOffset(i), static_cast<int32_t>(time));
    SetLittleEndian32(image.data() + EntryOffset(i) + 4, user);
}

// The numbers lie little-endian at bytes 0, 4, 8 and 12, the three texts at 16, 144 and 272, and
// the INFO values from 400. Moving any of them makes existing user files unreadable.
uint32_t UserRecord::Password() const { return static_cast<uint32_t>(GetLittleEndian32(bytes_)); }
void UserRecord::SetPassword(uint32_t value) { SetLittleEndian32(bytes_, static_cast<int32_t>(value)); }
int32_t UserRecord::Seconds() const { return GetLittleEndian32(bytes_ + 4); }
void UserRecord::SetSeconds(int32_t value) { SetLittleEndian32(bytes_ + 4, value); }
uint32_t UserRecord::Created() const { return static_cast<uint32_t>(GetLittleEndian32(bytes_ + 8)); }
void UserRecord::SetCreated(uint32_t time) { SetLittleEndian32(bytes_ + 8, static_cast<int32_t>(time)); }
uint32_t UserRecord::Saved() const { return static_cast<uint32_t>(GetLittleEndian32(bytes_ + 12)); }
void UserRecord::SetSaved(uint32_t time) { SetLittleEndian32(bytes_ + 12, static_cast<int32_t>(time)); }

// The limit of 127 keeps a field without a closing NUL from running into the next one. The field
// number is not checked and must be 0 to 2.
std::string UserRecord::Text(int field) const {
    const char* text = bytes_ + 16 + 128 * field;
    return std::string(text, strnlen(text, 127));
}

void UserRecord::SetText(int field, const std::string& text) {
    char* to = bytes_ + 16 + 128 * field;
    // Clearing all 128 bytes first leaves no tail of a longer old text and keeps the last byte
    // NUL.
    std::memset(to, 0, 128);
    std::memcpy(to, text.data(), std::min<size_t>(text.size(), 127));
}

void UserRecord::SetInfo(const uint32_t values[5]) {
    auto* b = reinterpret_cast<unsigned char*>(bytes_ + 400);
    b[0] = static_cast<unsigned char>(values[0]);
    b[1] = static_cast<unsigned char>(values[1]);
    // Value 2 takes two bytes, low one first, so the later values sit one byte further than their
    // index. The casts drop higher bits: 300 as value 0 is stored as 44.
    b[2] = static_cast<unsigned char>(values[2]);
    b[3] = static_cast<unsigned char>(values[2] >> 8);
    b[4] = static_cast<unsigned char>(values[3]);
    b[5] = static_cast<unsigned char>(values[4]);
}

uint32_t UserRecord::Info(int i) const {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes_ + 400);
    switch (i) {
        case 0: return b[0];
        case 1: return b[1];
        case 2: return b[2] | static_cast<uint32_t>(b[3]) << 8;
        case 3: return b[4];
        default: return b[5];
    }
}

void UpdateRowStats(WorkRow& row) {
    // A row with nothing free keeps this value, so firstFree equals count. Users 7, 0, 0 give
    // firstFree 1, freeCount 2 and a fraction of 2/3.
    row.firstFree = row.count;
    row.freeCount = 0;
    for (int32_t i = 0; i < row.count; ++i) {
        if (row.EntryUser(i) != 0) continue;
        if (row.freeCount++ == 0) row.firstFree = i;
    }
    row.freeFraction = row.count > 0 ? static_cast<float>(row.freeCount) / static_cast<float>(row.count) : 0.0f;
}

bool LoadServerData() {
    FreeServerData();
    // A missing type leaves no gap in workRows: with only RESTA0 and RESTA2 present, type 2 is row
    // 1. RowOfType translates.
    for (int32_t t = 0; t < MaxWorkFiles; ++t) {
        const std::string name = Format("RESTA%d", t);
        platform::BoundedRead image = platform::ReadRegularFile(name, MaxWorkFileBytes);
        if (image.problem == platform::ReadProblem::Missing) continue;
        if (!image.Ok()) {
            PrintText(Format("Server: %s %s: it is not served\n", name.c_str(),
                             platform::ReadProblemText(image.problem, MaxWorkFileBytes).c_str()));
            continue;
        }
        WorkRow row;
        row.name = name;
        row.image = std::move(image.content);
        // Padding a short file to a full header keeps the read of the count below inside the
        // image.
        if (row.image.size() < WorkHeaderSize) row.image.resize(WorkHeaderSize, '\0');
        // A header that claims more entries than the file holds (a file cut
        // short) counts only the entries that are there.
        const int32_t claimed = GetLittleEndian32(row.image.data() + 4);
        const auto held = static_cast<int64_t>((row.image.size() - WorkHeaderSize) / WorkEntrySize);
        // A 100-byte file holds (100 - 64) / 8 = 4 entries, so a claim of 10 counts as 4; a
        // negative claim counts as 0.
        row.count = claimed < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(claimed, held));
        row.restaType = t;
        row.power = RestaShapeOf(t).k;
        UpdateRowStats(row);
        ServerSide.workRows.push_back(std::move(row));
    }
    if (ServerSide.workRows.empty()) PrintText("Cannot serve: no work file\n");
    platform::BoundedRead users = platform::ReadRegularFile(UsersFileName, MaxUsersFileBytes);
    if (users.problem == platform::ReadProblem::Missing) {
        const std::string blank(UserRecordSize, '\0');
        WriteAt(UsersFileName, blank.data(), blank.size(), 0, true);
        users = platform::ReadRegularFile(UsersFileName, MaxUsersFileBytes);
        // One that cannot be made: the users of this run are not kept.
        if (users.problem == platform::ReadProblem::Missing) users = {blank, platform::ReadProblem::None};
    }
    if (!users.Ok()) {
        PrintText(Format("Server: %s %s: the server does not start\n", UsersFileName,
                         platform::ReadProblemText(users.problem, MaxUsersFileBytes).c_str()));
        FreeServerData();
        return false;
    }
    ServerSide.users.records = std::move(users.content);
    // Only whole records count: 1300 bytes make 2 users' records, and the resize drops the 276
    // bytes left over, so that the image is exactly count records long.
    ServerSide.users.count = static_cast<int32_t>(ServerSide.users.records.size() / UserRecordSize);
    ServerSide.users.records.resize(static_cast<size_t>(ServerSide.users.count) * UserRecordSize);
    return true;
}

// Clears memory only, and leaves heldRanges and statsDue as they are, unlike ServerState::Reset.
void FreeServerData() {
    ServerSide.workRows.clear();
    ServerSide.users = UserTable{};
    // The sign-in and new-user counts live as long as the records.
    ServerSide.guards.Clear();
}

bool ReserveEntry(int32_t user, int row, int32_t i, bool done) {
    if (row < 0 || row >= static_cast<int>(ServerSide.workRows.size())) return false;
    WorkRow& r = ServerSide.workRows[static_cast<size_t>(row)];
    if (i < 0 || i >= r.count) return false;
    const int32_t holder = r.EntryUser(i);
    // A done entry is refused even to the user who did it. The holder of an entry not yet done may
    // reserve it again, which renews its time.
    if (holder < 0 || (holder != 0 && holder != user)) return false;
    const uint32_t field = static_cast<uint32_t>(user) | (done ? DoneBit : 0u);
    r.SetEntry(i, PackedTimeNow(), static_cast<int32_t>(field));
    WriteAt(r.name, r.image.data() + EntryOffset(i), WorkEntrySize, static_cast<off_t>(EntryOffset(i)), false);
    // What a full scan would find, without one per reservation: only entry
    // i changed.
    if (holder == 0 && field != 0) {
        --r.freeCount;
        // Entries below firstFree are taken, so the search can start after i. For users 0, 7, 0,
        // 0, reserving entry 0 moves firstFree to 2 and freeCount from 3 to 2. Taking a later
        // entry leaves firstFree alone.
        if (r.firstFree == i) {
            int32_t next = i + 1;
            while (next < r.count && r.EntryUser(next) != 0) ++next;
            r.firstFree = next;
        }
        r.freeFraction = static_cast<float>(r.freeCount) / static_cast<float>(r.count);
    }
    return true;
}

bool MarkOwnEntryDone(int32_t user, int row, int32_t i) {
    // User 0 has to be refused here, because it would match the field of a free entry.
    if (user <= 0 || row < 0 || row >= static_cast<int>(ServerSide.workRows.size())) return false;
    const WorkRow& r = ServerSide.workRows[static_cast<size_t>(row)];
    if (i < 0 || i >= r.count || r.EntryUser(i) != user) return false;
    return ReserveEntry(user, row, i, true);
}

std::optional<UserRecord> FindUser(int64_t n) {
    // Compared as 64 bits before the cast, so a huge number cannot wrap round to a real user.
    // Record 0 belongs to nobody.
    if (n <= 0 || n >= ServerSide.users.count) return std::nullopt;
    const auto number = static_cast<int32_t>(n);
    if (ServerSide.users.reserved.count(number) != 0 || ServerSide.users.holes.count(number) != 0) return std::nullopt;
    // The result points into the table itself: do not use it after CommitUser or a reload, which
    // can move the records.
    return UserRecord(ServerSide.users.records.data() + UserRecordSize * static_cast<size_t>(n));
}

int32_t ReserveUser() {
    int32_t n;
    if (!ServerSide.users.holes.empty()) {
        n = *ServerSide.users.holes.begin();
        ServerSide.users.holes.erase(ServerSide.users.holes.begin());
    } else {
        // Starts at 1 even when the file is empty. With a count of 5 and 5 and 6 reserved, the new
        // number is 7.
        n = std::max<int32_t>(ServerSide.users.count, 1);
        while (ServerSide.users.reserved.count(n) != 0) ++n;
        if (n >= MaxUsers) return -1;
    }
    ServerSide.users.reserved.insert(n);
    return n;
}

bool CommitUser(int32_t n) {
    // Erasing first means a number can be committed once only, so a user's record is not blanked
    // by a second call.
    if (ServerSide.users.reserved.erase(n) == 0) return false;
    if (n >= ServerSide.users.count) {
        // The numbers between that nobody holds any more are holes until a
        // later ReserveUser takes them.
        for (int32_t m = std::max<int32_t>(ServerSide.users.count, 1); m < n; ++m)
            if (ServerSide.users.reserved.count(m) == 0) ServerSide.users.holes.insert(m);
        ServerSide.users.records.resize(UserRecordSize * (static_cast<size_t>(n) + 1), '\0');
        ServerSide.users.count = n + 1;
    }
    // Taken after the resize, which may move the records.
    char* bytes = ServerSide.users.records.data() + UserRecordSize * static_cast<size_t>(n);
    std::memset(bytes, 0, UserRecordSize);
    UserRecord record(bytes);
    record.SetCreated(PackedTimeNow());
    // Written at its own place rather than appended: a record cut short by
    // a crash is overwritten by the next one.
    WriteAt(UsersFileName, record.Bytes(), UserRecordSize, static_cast<off_t>(UserRecordSize * n), true);
    return true;
}

void ReleaseUser(int32_t n) {
    // A number at or above count needs no hole, since ReserveUser's scan reaches it again. An
    // unreserved number is ignored, so a committed user never becomes a hole.
    if (ServerSide.users.reserved.erase(n) != 0 && n < ServerSide.users.count) ServerSide.users.holes.insert(n);
}

int32_t NewUser() {
    const int32_t n = ReserveUser();
    if (n < 0 || !CommitUser(n)) return -1;
    return n;
}

void SaveUser(int32_t n) {
    auto record = FindUser(n);
    if (!record) return;
    // The record lies in the table, so the write also carries whatever the setters changed before
    // this call.
    record->SetSaved(PackedTimeNow());
    WriteAt(UsersFileName, record->Bytes(), UserRecordSize, static_cast<off_t>(UserRecordSize * n), false);
}

void RewriteRow(const WorkRow& row) {
    // The new file is made private; it gets the permissions of the one it
    // replaces (a file shared with a group stays shared).
    struct stat before;
    // Asked before the write, since afterwards the name stands for the new file.
    const bool had = ::stat(row.name.c_str(), &before) == 0;
    if (platform::WriteFileAtomically(row.name, row.image) && had) ::chmod(row.name.c_str(), before.st_mode & 07777);
}

int RowOfType(int32_t type) {
    for (size_t r = 0; r < ServerSide.workRows.size(); ++r)
        if (ServerSide.workRows[r].restaType == type) return static_cast<int>(r);
    return -1;
}

bool MakeWorkFile(int32_t type, int32_t count, std::string* why) {
    if (type < 0 || type >= MaxWorkFiles) {
        *why = Format("the Resta type must be 0 to %d", MaxWorkFiles - 1);
        return false;
    }
    if (count < 1 || count > MaxWorkEntries) {
        *why = Format("the number of entries must be 1 to %d", MaxWorkEntries);
        return false;
    }
    const std::string name = Format("RESTA%d", type);
    struct stat st;
    // lstat also sees a symbolic link whose target is missing, so such a name counts as taken.
    if (::lstat(name.c_str(), &st) == 0) {
        *why = name + " exists already; it is not overwritten";
        return false;
    }
    // All zeros means every entry is free with time 0; only the count at byte 4 is set. For 1000
    // entries the file has 8064 bytes.
    std::string image(EntryOffset(count), '\0');
    SetLittleEndian32(image.data() + 4, count);
    if (!platform::WriteFileAtomically(name, image) || ::lstat(name.c_str(), &st) != 0) {
        *why = name + " cannot be written";
        return false;
    }
    return true;
}

}  // namespace isopow::net

#pragma once
// What the work server keeps on disk, and its tables in memory: one work
// file RESTA%d per Resta type (a 64-byte header, then 8 bytes per range:
// the time of its last change and its user field), the user file USERS.DAT
// of 512-byte records (created readable by its owner only: it holds the
// password check values), and the text logs. Every change goes to its file
// at once. The listener thread alone uses them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace isopow::net {

inline constexpr int MaxWorkFiles = 30;
inline constexpr size_t WorkHeaderSize = 64;
inline constexpr size_t WorkEntrySize = 8;
inline constexpr size_t UserRecordSize = 512;
// The most entries a work file is made with, and the most bytes the server
// reads of one work file and of the user file (2^21 users, record 0
// included: the server never grows the file past it).
inline constexpr int32_t MaxWorkEntries = 100000000;
inline constexpr size_t MaxWorkFileBytes = WorkHeaderSize + WorkEntrySize * MaxWorkEntries;
inline constexpr size_t MaxUsersFileBytes = UserRecordSize << 21;
inline constexpr int32_t MaxUsers = static_cast<int32_t>(MaxUsersFileBytes / UserRecordSize);
inline constexpr int32_t WorkKindResta = 4;
// Bit 31 of a user field: the range is done by the user in bits 0 to 30.
inline constexpr uint32_t DoneBit = 0x80000000u;
inline constexpr const char* UsersFileName = "USERS.DAT";
inline constexpr const char* WorkDoneFileName = "WORKDONE.TXT";
inline constexpr const char* ErrorsFileName = "ERRORS.LOG";

struct WorkRow {
    std::string name;       // "RESTA%d"
    std::string image;      // the file: header and entries
    int32_t count = 0;      // entries N
    int32_t firstFree = 0;  // the lowest free entry, or N
    int32_t freeCount = 0;
    int32_t kind = WorkKindResta;
    int32_t restaType = 0;
    int32_t power = 0;
    float freeFraction = 0.0f;

    uint32_t EntryTime(int32_t i) const;
    int32_t EntryUser(int32_t i) const;
    void SetEntry(int32_t i, uint32_t time, int32_t user);
};

// One 512-byte user record, read and written in place.
class UserRecord {
public:
    explicit UserRecord(char* bytes) : bytes_(bytes) {}
    uint32_t Password() const;
    void SetPassword(uint32_t value);
    int32_t Seconds() const;
    void SetSeconds(int32_t value);
    uint32_t Created() const;
    void SetCreated(uint32_t time);
    uint32_t Saved() const;
    void SetSaved(uint32_t time);
    // Name (0), e-mail (1) and team (2): at most 127 characters.
    std::string Text(int field) const;
    void SetText(int field, const std::string& text);
    // The five INFO= values, cut to their field widths (1, 1, 2, 1, 1
    // bytes).
    void SetInfo(const uint32_t values[5]);
    uint32_t Info(int i) const;
    const char* Bytes() const { return bytes_; }

private:
    char* bytes_;
};

struct UserTable {
    std::string records;  // the whole user file
    int32_t count = 0;
    // Numbers handed to dialogues that have not yet shown that their client
    // got them, and numbers below `count` whose record was never committed
    // (a dialogue released it after a later number was committed). Neither
    // is found by FindUser.
    std::set<int32_t> reserved, holes;
};

// Builds ServerSide.workRows from the work files found and UserTable from USERS.DAT
// (created with its blank record 0 when missing). A file that is not a
// regular file or is too large is not read (nor waited for) and says so: a
// work file is not served, and without its user file the server does not
// serve at all (false), since new users would be written over the records
// it could not read.
bool LoadServerData();
void FreeServerData();
void UpdateRowStats(WorkRow& row);
// Reserves (or, with `done`, marks done) entry i of row `row` for `user`:
// false when there is no such entry, it is done, or another user holds it.
bool ReserveEntry(int32_t user, int row, int32_t i, bool done);
// Marks entry i of row `row` done only when `user` holds it (reserved and
// not done); false otherwise, nothing changed.
bool MarkOwnEntryDone(int32_t user, int row, int32_t i);
// The record of user n, for 0 < n < the user count, unless n is reserved
// or a hole.
std::optional<UserRecord> FindUser(int64_t n);
// A number for a new user, held for one dialogue: the lowest hole, else the
// lowest number from the user count on that nobody holds; -1 when the user
// file would grow past MaxUsersFileBytes. Nothing is written yet.
int32_t ReserveUser();
// Writes the blank record of reserved number n (created now) and makes it
// a user; false when n was not reserved.
bool CommitUser(int32_t n);
// Gives a reserved number back for the next ReserveUser.
void ReleaseUser(int32_t n);
// A new user's number, reserved and committed at once.
int32_t NewUser();
void SaveUser(int32_t n);
// Writes the whole image of a row over its file (the expiry pass); the file
// keeps its permissions.
void RewriteRow(const WorkRow& row);
// The row of a Resta type, or -1.
int RowOfType(int32_t type);

// A fresh work file RESTA<type> of `count` free entries in the working
// directory; false with `why` set when the type or count is out of range
// or the file exists or cannot be written.
bool MakeWorkFile(int32_t type, int32_t count, std::string* why);

}  // namespace isopow::net

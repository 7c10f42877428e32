// libFuzzer target for the work server's dialogue.
//
// Each input is what a client sends on one connection: the bytes go into one
// end of a socket pair, that end is shut for writing, and ServerDialogue runs
// on the other end against a small fixed set of server files (restored before
// every input, so inputs do not build on each other). Afterwards the result
// code, every reply line, the files on disk and the tables in memory are
// checked; any failed check traps.
//
// A stamp is a CRC the fuzzer cannot guess, so a stamp written as
// " S3:********" is filled in before the bytes are sent: the CRC of the line
// before it (of the text after "RESULT=" on a RESULT= line), carriage
// returns left out as the server's reader leaves them out. Other stamps go
// as they are.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "net/errors.h"
#include "net/linereader.h"
#include "net/packedtime.h"
#include "net/server.h"
#include "net/serverrecords.h"
#include "net/serverstate.h"
#include "net/stamp.h"
#include "platform/files.h"
#include "platform/littleendian.h"

namespace {

namespace fs = std::filesystem;
namespace net = isopow::net;
using isopow::platform::GetLittleEndian32;
using isopow::platform::SetLittleEndian32;

// Inputs above this are skipped: they would not fit the socket buffers at
// once (tools/fuzz.sh runs with -max_len=8192).
constexpr size_t MaxInput = 8192;

// Users on file before each dialogue: 0 (the blank record), 1 without a
// password, 2 with one. A new user gets number 3, and a dialogue makes at
// most one. User 9 never exists: what it holds must stay as it is.
constexpr int32_t InitialUsers = 3;
constexpr int32_t Stranger = 9;

struct WorkFile {
    const char* name;
    int32_t type;
    std::string image;
};

std::vector<WorkFile> g_work;
std::string g_users;
bool g_trace = false;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string ReadFile(const std::string& name) {
    auto bytes = isopow::platform::ReadWholeFile(name);
    return bytes ? *bytes : std::string();
}

uintmax_t SizeOf(const fs::path& p) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    Require(f != nullptr);
    Require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    Require(std::fclose(f) == 0);
}

// A work file image of `held` entries whose header claims `claimed`, the
// user fields given for the first entries, the rest free.
std::string WorkImage(int32_t claimed, int32_t held, const std::vector<uint32_t>& users) {
    std::string image(net::WorkHeaderSize + net::WorkEntrySize * static_cast<size_t>(held), '\0');
    SetLittleEndian32(image.data() + 4, claimed);
    const uint32_t now = net::PackedTimeNow();
    for (size_t i = 0; i < users.size(); ++i) {
        char* entry = image.data() + net::WorkHeaderSize + net::WorkEntrySize * i;
        SetLittleEndian32(entry, static_cast<int32_t>(now));
        SetLittleEndian32(entry + 4, static_cast<int32_t>(users[i]));
    }
    return image;
}

// Empties the working folder and writes the initial server files.
void RestoreFiles() {
    for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
    for (const WorkFile& w : g_work) WriteFile(w.name, w.image);
    WriteFile(net::UsersFileName, g_users);
}

// The lines of the input as the server's reader cuts them (carriage returns
// dropped, a line feed or NUL ending a line); an unfinished last line is not
// one.
std::vector<std::string> InputLines(std::string_view input) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : input) {
        if (c == '\r') continue;
        if (c == '\n' || c == '\0') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// The input with each " S3:********" filled in with the stamp of its line.
std::string FillStamps(std::string bytes) {
    static constexpr std::string_view Placeholder = " S3:********";
    for (size_t at = 0; (at = bytes.find(Placeholder, at)) != std::string::npos; at += Placeholder.size()) {
        const size_t cut = bytes.find_last_of(std::string_view("\n\0", 2), at);
        std::string line;
        for (size_t i = cut == std::string::npos ? 0 : cut + 1; i < at; ++i)
            if (bytes[i] != '\r') line += bytes[i];
        const std::string_view text =
            line.rfind("RESULT=", 0) == 0 ? std::string_view(line).substr(7) : std::string_view(line);
        const std::string stamped = net::StampLine(text);
        // ... " S3:" and the eight digits and the line feed.
        bytes.replace(at + 4, 8, stamped, stamped.size() - 9, 8);
    }
    return bytes;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int64_t ToNumber(std::string_view s) {
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// "RESTA=t,s,e,0 S3:XXXXXXXX" of a known type with e = s + 1 and s an entry
// of its file, stamped correctly; the entry now taken.
void CheckWorkReply(const std::string& line) {
    Require(net::CheckLineStamp(line) == 0);
    const size_t blank = line.find(' ');
    Require(blank != std::string::npos && line.size() == blank + 12);
    const std::string text = line.substr(6, blank - 6);
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(text.substr(at, comma - at));
    fields.push_back(text.substr(at));
    Require(fields.size() == 4 && fields[3] == "0");
    for (size_t i = 0; i < 3; ++i) Require(AllDigits(fields[i]) && fields[i].size() < 10);
    const int64_t t = ToNumber(fields[0]), s = ToNumber(fields[1]), e = ToNumber(fields[2]);
    Require(e == s + 1);
    const int row = net::RowOfType(static_cast<int32_t>(t));
    Require(row >= 0);
    const net::WorkRow& r = net::ServerSide.workRows[static_cast<size_t>(row)];
    Require(s < r.count && r.EntryUser(static_cast<int32_t>(s)) != 0);
}

// Checks the reply lines; returns how many were new user numbers.
// "ID=" and digits whose value is `n` (as the server reads them).
bool IsIdLine(const std::string& line, int64_t n) {
    if (line.rfind("ID=", 0) != 0 || line.size() >= net::LineBufferSize) return false;
    int64_t value = 0;
    for (size_t i = 3; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        if (value < INT64_MAX / 100) value = value * 10 + (line[i] - '0');
    }
    return value == n;
}

int CheckReplies(const std::string& replies) {
    Require(replies.empty() || replies.back() == '\n');
    int newUsers = 0;
    size_t at = 0;
    for (size_t end; (end = replies.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = replies.substr(at, end - at);
        if (line == "OK") continue;
        if (line.rfind("ID=", 0) == 0) {
            // The one new user of the dialogue gets the next number.
            Require(line == "ID=" + std::to_string(InitialUsers));
            ++newUsers;
            continue;
        }
        if (line.rfind("REMOVE=", 0) == 0) {
            // The CONFIRM= text up to its first blank.
            Require(line.find(' ') == std::string::npos);
            continue;
        }
        Require(line.rfind("RESTA=", 0) == 0);
        CheckWorkReply(line);
    }
    Require(newUsers <= 1);
    return newUsers;
}

// Disk and memory agree, the row counts are what a full scan gives, and each
// entry changed only as a dialogue may change it.
void CheckWorkFiles() {
    Require(net::ServerSide.workRows.size() == g_work.size());
    for (size_t r = 0; r < g_work.size(); ++r) {
        const WorkFile& w = g_work[r];
        const net::WorkRow& row = net::ServerSide.workRows[r];
        const std::string disk = ReadFile(w.name);
        Require(disk.size() == w.image.size());
        Require(row.image == disk);
        net::WorkRow scanned = row;
        net::UpdateRowStats(scanned);
        Require(scanned.firstFree == row.firstFree && scanned.freeCount == row.freeCount &&
                scanned.freeFraction == row.freeFraction);
        for (int32_t i = 0; i < row.count; ++i) {
            const size_t off = net::WorkHeaderSize + net::WorkEntrySize * static_cast<size_t>(i);
            if (disk.compare(off, net::WorkEntrySize, w.image, off, net::WorkEntrySize) == 0) continue;
            const auto before = static_cast<uint32_t>(GetLittleEndian32(w.image.data() + off + 4));
            const auto after = static_cast<uint32_t>(row.EntryUser(i));
            // Done entries are nobody's to change; nothing is freed here.
            Require((before & net::DoneBit) == 0 && after != 0);
            const uint32_t who = after & ~net::DoneBit;
            Require(who >= 1 && who <= static_cast<uint32_t>(InitialUsers));
            Require(before == 0 || before == who);
        }
        // The header and any bytes past the counted entries stay as they were.
        const size_t counted = net::WorkHeaderSize + net::WorkEntrySize * static_cast<size_t>(row.count);
        Require(disk.compare(0, net::WorkHeaderSize, w.image, 0, net::WorkHeaderSize) == 0);
        Require(disk.compare(counted, std::string::npos, w.image, counted, std::string::npos) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/serverdialogue_fuzz.XXXXXX";
    if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0) {
        std::perror("serverdialogue_fuzz: temporary directory");
        std::abort();
    }
    isopow::Verbose = 0;
    g_trace = std::getenv("SERVERDIALOGUE_FUZZ_TRACE") != nullptr;
    // The whole input is there before the dialogue starts, and its end of
    // file ends the dialogue at once once its lines are handled: the limits
    // only stop a dialogue that would hang.
    net::SetReaderLimits({std::chrono::milliseconds(1000), std::chrono::milliseconds(10000)});

    const uint32_t done = net::DoneBit;
    // RESTA0: 16 entries; 0 done by user 1, 1 held by the stranger, 2 held by
    // user 1, 3 free, 4 done by the stranger, 5 held by user 2.
    g_work.push_back({"RESTA0", 0, WorkImage(16, 16, {done | 1, Stranger, 1, 0, done | Stranger, 2})});
    // RESTA20: cut short, the header claims 12 entries and 8 are there.
    g_work.push_back({"RESTA20", 20, WorkImage(12, 8, {Stranger, 0, done | 2})});

    g_users.assign(net::UserRecordSize * InitialUsers, '\0');
    char* one = g_users.data() + net::UserRecordSize;
    std::snprintf(one + 16, 128, "a");
    char* two = g_users.data() + 2 * net::UserRecordSize;
    SetLittleEndian32(two, static_cast<int32_t>(net::PasswordCheckValue("secret")));
    std::snprintf(two + 16, 128, "b");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MaxInput) return 0;
    const std::string filled = FillStamps(std::string(reinterpret_cast<const char*>(data), size));
    const std::string_view input(filled);

    RestoreFiles();
    net::LoadServerData();

    int ends[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int buffer = 1 << 18;
    for (int fd : ends) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(ends[0], input.data() + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        Require(n > 0);
        sent += static_cast<size_t>(n);
    }
    Require(::shutdown(ends[0], SHUT_WR) == 0);
    Require(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL, 0) | O_NONBLOCK) == 0);

    const int32_t code = net::ServerDialogue(ends[1]);
    ::close(ends[1]);
    std::string replies;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(ends[0], chunk, sizeof chunk, 0)) > 0;) replies.append(chunk, static_cast<size_t>(n));
    ::close(ends[0]);
    // SERVERDIALOGUE_FUZZ_TRACE=1 shows what an input did (for writing seeds).
    if (g_trace) std::fprintf(stderr, "code %d, replies:\n%s--\n", code, replies.c_str());

    Require(code == 0 || (code >= net::ErrClient && code <= net::ErrUnknownCommand9));
    const std::vector<std::string> lines = InputLines(input);
    // Only END ends a dialogue well: a used-up input ends at its end of file.
    if (code == 0) {
        bool hasEnd = false;
        for (const std::string& l : lines) hasEnd |= l == "END";
        Require(hasEnd);
    }

    // A number handed out becomes a user only when the line after the ID=0
    // that asked for it names that number.
    int newUsers = CheckReplies(replies);
    if (newUsers > 0) {
        size_t asked = 0;
        while (asked < lines.size() && !IsIdLine(lines[asked], 0)) ++asked;
        if (asked + 1 >= lines.size() || !IsIdLine(lines[asked + 1], InitialUsers)) newUsers = 0;
    }
    const std::string users = ReadFile(net::UsersFileName);
    Require(users.size() % net::UserRecordSize == 0);
    Require(users.size() == g_users.size() + net::UserRecordSize * static_cast<size_t>(newUsers));
    Require(net::ServerSide.users.records == users);
    // The blank record 0 stays blank.
    Require(users.compare(0, net::UserRecordSize, g_users, 0, net::UserRecordSize) == 0);
    Require(net::ServerSide.users.count == static_cast<int32_t>(users.size() / net::UserRecordSize));
    CheckWorkFiles();

    // The logs: within the dialogue's budget plus the line that ran over,
    // and never more than the input's lines can account for (each logged at
    // most twice, CR LF on disk, the WORKDONE.TXT date and user before it).
    uintmax_t logged = SizeOf(net::WorkDoneFileName);
    for (const auto& e : fs::directory_iterator(fs::current_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("USER", 0) == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".LOG") == 0)
            logged += SizeOf(e.path());
    }
    Require(logged <= net::DialogueLogLimit + 2 * net::LineBufferSize + 64);
    Require(logged <= 2 * size + 40 * (lines.size() + 1));

    net::FreeServerData();
    return 0;
}

// libFuzzer target for the network client's line reader and line stamps.
//
// The first input byte chooses a chunk size; the rest is fed to a LineReader
// once whole and once in chunks of that size. Both feedings must give the
// same lines and errors, every line must keep to the line rules, and every
// line must survive a stamp round trip. Any failed check traps.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "net/errors.h"
#include "net/linereader.h"
#include "net/stamp.h"

namespace {

using isopow::net::LineReader;
using isopow::net::ReadResult;
using isopow::net::Side;

// The longest line the reader hands out: its buffer less the terminator.
constexpr size_t MaxLineLength = isopow::net::LineBufferSize - 1;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

struct Event {
    ReadResult::Kind kind;
    int32_t code;
    std::string text;
    bool operator==(const Event&) const = default;
};

void CheckLine(const std::string& line) {
    Require(line.size() <= MaxLineLength);
    for (char c : line) Require(c != '\r' && c != '\n' && c != '\0');
}

// Feeds `size` bytes to a reader `chunk` bytes at a time, each chunk until
// the reader has used all of it, and returns the lines and errors in order.
// After an error a fresh reader takes the bytes the old one left.
std::vector<Event> Feed(const char* data, size_t size, size_t chunk) {
    std::vector<Event> events;
    std::optional<LineReader> reader;
    reader.emplace(Side::Client);
    for (size_t begin = 0; begin < size; begin += chunk) {
        const char* p = data + begin;
        size_t left = std::min(chunk, size - begin);
        for (;;) {
            size_t used = SIZE_MAX;
            ReadResult r = isopow::net::NextLineFromBytes(*reader, p, left, &used);
            Require(used <= left);
            p += used;
            left -= used;
            if (r.kind == ReadResult::Stop) {
                Require(left == 0 && r.text.empty());
                break;
            }
            if (r.kind == ReadResult::Line) {
                // The byte that ended the line was used.
                Require(used > 0);
                CheckLine(r.text);
            } else {
                Require(r.kind == ReadResult::Error && r.code == isopow::net::ErrLineTooLong);
                Require(r.text.empty());
                reader.emplace(Side::Client);
            }
            events.push_back({r.kind, r.code, std::move(r.text)});
            // Each line uses a byte, each error needs a full line buffer:
            // more events than that is a reader that stopped moving.
            Require(events.size() <= size + size / MaxLineLength + 1);
        }
    }
    return events;
}

// The position of the first stamp mark of `text` (" S", a version
// character, ":"), or npos. The check judges a line by its first mark, so a
// text with a mark of its own is judged by that mark once stamped.
size_t FirstStampMark(std::string_view text) {
    for (size_t p = 0; p + 3 < text.size(); ++p)
        if (text[p] == ' ' && text[p + 1] == 'S' && text[p + 3] == ':') return p;
    return std::string_view::npos;
}

void CheckStamps(const std::string& line) {
    const int32_t code = isopow::net::CheckLineStamp(line);
    Require(code == 0 || code == isopow::net::ErrNoChecksum || code == isopow::net::ErrBadVersion ||
            code == isopow::net::ErrBadChecksum);

    const std::string stamped = isopow::net::StampLine(line);
    // " S3:" and eight digits and the line feed.
    Require(stamped.size() == line.size() + 13);
    Require(std::string_view(stamped).substr(0, line.size()) == line);
    Require(stamped.back() == '\n');
    const std::string_view sent = std::string_view(stamped).substr(0, stamped.size() - 1);
    const size_t mark = FirstStampMark(line);
    if (mark == std::string_view::npos) {
        Require(isopow::net::CheckLineStamp(sent) == 0);
    } else if (line.size() - mark >= 12) {
        // The text's own mark and its eight characters come first: the
        // stamp appended after them changes nothing.
        Require(isopow::net::CheckLineStamp(sent) == code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader reports an over-long line through PrintAndLog, which
    // appends to SOLUTION.TXT in the working directory: keep it out of the
    // tree (under $TMPDIR, which tools/fuzz.sh points at a folder it removes).
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/netline_fuzz.XXXXXX";
    if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0) {
        std::perror("netline_fuzz: temporary directory");
        std::abort();
    }
    isopow::Verbose = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = size_t{data[0]} + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    const std::vector<Event> whole = Feed(bytes, length, length ? length : 1);
    const std::vector<Event> chunked = Feed(bytes, length, chunk);
    Require(whole == chunked);

    for (const Event& e : whole)
        if (e.kind == ReadResult::Line) CheckStamps(e.text);
    return 0;
}

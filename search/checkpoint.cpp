/*
 * Turns the state of a running table search into a file of little-endian 32-bit words and back,
 * and formats the lines that report its progress and results. Loading goes from bytes through the
 * check word and the parser into Search.resumePath, and Search.resumeFlag tells the kernel whether
 * to use it. Saving builds the whole file in memory before the disk is touched. Search.shape and
 * Search.position must be set before a load or save, because they make up the file name and are
 * compared with the file's fields.
 */
#include "search/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/compute.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "search/state.h"

namespace isopow {
namespace {

// Layout versions written and the highest one read; from these on a file
// ends in its check word.
constexpr int32_t TableFileVersion = 4;  // S, F, P
// The two layouts count their versions apart: version 2 is readable in a table file but refused in
// a pair file.
constexpr int32_t PairFileVersion = 1;   // M

bool IsPairLetter(char letter) { return letter == 'M'; }

using platform::PutLittleEndian32;

// Reads consecutive words from bytes it does not own, so the data must outlive the reader.
class FieldReader {
public:
    explicit FieldReader(std::string_view data) : data_(data) {}
    // False once the data has run out.
    bool Read(int32_t* value) {
        // pos_ moves only after this test has passed, so it never exceeds the size and the
        // unsigned subtraction cannot wrap.
        if (data_.size() - pos_ < 4) return false;
        *value = platform::GetLittleEndian32(data_.data() + pos_);
        pos_ += 4;
        return true;
    }

private:
    std::string_view data_;
    size_t pos_ = 0;
};

// The checkpoint's content as read from a file, before it is accepted.
struct Checkpoint {
    // length counts right terms with their copies, not stored words: the pairs (7,3) and (2,1)
    // give length 4. n is the number of right terms the search was aiming at.
    int32_t version = 0, k = 0, current = 0, m = 0, n = 0, mode = 0, seconds = 0, length = 0;
    std::vector<int32_t> terms;  // m left terms, then the right terms or pairs
};

// LoadCheckpoint prints a message for BadVersion alone; Unreadable and OtherSearch start the value
// fresh in silence, the file staying in place.
enum class ReadOutcome { Ok, Unreadable, BadVersion, OtherSearch };

// Reads the fields in the order in which BuildCheckpoint writes them, so the two must change
// together. `data` comes without its check word.
ReadOutcome ParseCheckpoint(std::string_view data, bool pairs, Checkpoint* c) {
    FieldReader in(data);
    if (!in.Read(&c->version)) return ReadOutcome::Unreadable;
    if (c->version > (pairs ? PairFileVersion : TableFileVersion)) return ReadOutcome::BadVersion;
    if (!in.Read(&c->k) || !in.Read(&c->current) || !in.Read(&c->m) || !in.Read(&c->n) || !in.Read(&c->mode))
        return ReadOutcome::Unreadable;
    // Table files below version 2 have no seconds field; reading one there would shift every later
    // field by a word. Their seconds stay 0.
    const bool hasSeconds = pairs || c->version >= 2;
    if (hasSeconds && !in.Read(&c->seconds)) return ReadOutcome::Unreadable;
    if (!in.Read(&c->length)) return ReadOutcome::Unreadable;
    // n is not compared here, since a search may have lowered it before the save; LoadCheckpoint
    // decides about it.
    if (c->k != Search.shape.k || c->current != Search.position || c->m != Search.shape.m ||
        c->mode != Search.shape.mode)
        return ReadOutcome::OtherSearch;
    if (c->m < 0 || c->n < 0 || c->length < 0) return ReadOutcome::Unreadable;

    // The sum is taken in 64 bits and bounded before the resize, so a damaged length can neither
    // overflow nor ask for a huge allocation.
    const int64_t leftAndRight = int64_t{c->m} + (pairs ? 0 : c->length);
    if (leftAndRight > ResumePathSize) return ReadOutcome::Unreadable;
    c->terms.resize(static_cast<size_t>(leftAndRight));
    for (int32_t& t : c->terms)
        if (!in.Read(&t)) return ReadOutcome::Unreadable;
    if (pairs) {
        int64_t used = 0;
        // The file holds no number of pairs; they are read until their counts add up to length.
        // With length 5, the pairs (9,2) and (4,3) bring used to 2 and then 5, which ends the
        // loop. The size test also ends it when counts of zero make no progress.
        while (used < c->length) {
            if (c->terms.size() + 2 > static_cast<size_t>(ResumePathSize)) return ReadOutcome::Unreadable;
            int32_t value, count;
            if (!in.Read(&value) || !in.Read(&count)) return ReadOutcome::Unreadable;
            c->terms.push_back(value);
            c->terms.push_back(count);
            used += count;
        }
    }
    return ReadOutcome::Ok;
}

// The checkpoint of the running search in file form; false when the path
// to save does not fit the term arrays.
bool BuildCheckpoint(bool pairs, std::string* out) {
    const int32_t m = Search.shape.m;
    if (m < 0 || Search.pathLength < 0) return false;
    PutLittleEndian32(out, pairs ? PairFileVersion : TableFileVersion);
    // The order of these fields is the file format.
    for (int32_t field : {Search.shape.k, Search.position, m, Search.shape.n, Search.shape.mode,
                          Worker().elapsedSeconds.load(), Search.pathLength})
        PutLittleEndian32(out, field);
    if (!pairs) {
        // Left and right terms lie one after the other in resumePath, so a single count covers
        // both.
        const size_t count = static_cast<size_t>(m) + static_cast<size_t>(Search.pathLength);
        if (count > Search.resumePath.size()) return false;
        for (size_t i = 0; i < count; ++i) PutLittleEndian32(out, Search.resumePath[i]);
        AppendCheckWord(out);
        return true;
    }
    if (static_cast<size_t>(m) > Search.termList.size()) return false;
    for (int32_t i = 0; i < m; ++i) PutLittleEndian32(out, Search.termList[i]);
    int64_t used = 0;
    // pathLength counts copies while i steps over pairs, so the end is found by adding up the
    // counts. Both words of a pair must lie inside the list before either is written.
    for (size_t i = static_cast<size_t>(m); used < Search.pathLength; i += 2) {
        if (i + 1 >= Search.termList.size()) return false;
        PutLittleEndian32(out, Search.termList[i]);
        PutLittleEndian32(out, Search.termList[i + 1]);
        used += Search.termList[i + 1];
    }
    AppendCheckWord(out);
    return true;
}

// Search.termList's left terms, clipped to the list.
int LeftCount() {
    return static_cast<int>(std::clamp<int64_t>(Search.shape.m, 0, static_cast<int64_t>(Search.termList.size())));
}

// The right terms after the left ones, as runs.
std::string RightRuns(const char* separator, bool leading) {
    // LeftCount never exceeds the list's size, which keeps the upper bound of the clamp below from
    // going negative.
    const int left = LeftCount();
    const int count = static_cast<int>(
        std::clamp<int64_t>(Search.pathLength, 0, static_cast<int64_t>(Search.termList.size()) - left));
    return FormatRuns(Search.termList.data() + left, count, separator, leading);
}

// The right side as value-multiplicity pairs, "v*c" for c above 1; pairs
// with no copies are left out.
std::string RightPairs(const char* separator, bool leading) {
    std::string out;
    int64_t used = 0;
    bool first = true;
    for (size_t i = static_cast<size_t>(LeftCount()); used < Search.pathLength && i + 1 < Search.termList.size();
         i += 2) {
        const int32_t value = Search.termList[i], count = Search.termList[i + 1];
        // Skipped before `first` changes, so an empty pair leaves no stray separator: (5,2),
        // (3,0), (2,1) with "+" and pathLength 3 give "5*2+2".
        if (count == 0) continue;
        used += count;
        if (leading || !first) out += separator;
        first = false;
        out += Format("%d", value);
        if (count > 1) out += Format("*%d", count);
    }
    return out;
}

}  // namespace

// The sum covers what `data` holds at the call, so this must be the last thing appended.
void AppendCheckWord(std::string* data) { PutLittleEndian32(data, static_cast<int32_t>(FileCrc32(*data))); }

bool TakeCheckWord(std::string_view* data) {
    if (data->size() < 4) return false;
    const std::string_view body = data->substr(0, data->size() - 4);
    // `data` is shortened only when the word fits; on failure the caller still has all the bytes.
    if (static_cast<uint32_t>(platform::GetLittleEndian32(data->data() + body.size())) != FileCrc32(body)) return false;
    *data = body;
    return true;
}

std::optional<std::string> ReadCheckpointFile(const std::string& name) {
    platform::BoundedRead read = platform::ReadRegularFile(name, MaxCheckpointBytes);
    if (read.problem == platform::ReadProblem::Missing) {
        // A kill between the two renames of a save: the new file is whole.
        const std::string temp = name + ".TMP";
        read = platform::ReadRegularFile(temp, MaxCheckpointBytes);
        std::string_view bytes = read.content;
        // The check runs on a view, so the content returned below still ends in its check word,
        // which LoadCheckpoint takes off itself. A ".TMP" cut short in the writing fails here and
        // is not used.
        if (!read.Ok() || !TakeCheckWord(&bytes) || ::rename(temp.c_str(), name.c_str()) != 0) return std::nullopt;
        PrintText(Format("Checkpoint %s taken from %s, which a stop left complete\n", name.c_str(), temp.c_str()));
        return read.content;
    }
    if (read.problem == platform::ReadProblem::NotRegular || read.problem == platform::ReadProblem::TooLarge) {
        SetAsideCheckpoint(name, platform::ReadProblemText(read.problem, MaxCheckpointBytes));
        return std::nullopt;
    }
    // Other read failures leave the file where it is; the value just starts without it.
    if (!read.Ok()) return std::nullopt;
    return read.content;
}

// For 'S', m 3, value 1000 and power 5 this gives "S3-1000.5".
std::string CheckpointName(char letter, int m, int current, int k) {
    return Format("%c%d-%d.%d", letter, m, current, k);
}

// The value is not part of this name, and k comes before m: one backup serves all values of the
// same letter, power and m.
std::string BackupName(char letter, int k, int m) { return Format("%c%d-%d.BAK", letter, k, m); }

std::string CheckpointTempName(char letter, int m, int current, int k) {
    return CheckpointName(letter, m, current, k) + ".TMP";
}

void LoadCheckpoint(char letter) {
    const bool pairs = IsPairLetter(letter);
    // Both are cleared first, so that each early return below means a fresh start.
    Worker().elapsedSeconds = 0;
    Search.resumeFlag = 0;
    const std::string name = CheckpointName(letter, Search.shape.m, Search.position, Search.shape.k);
    const auto data = ReadCheckpointFile(name);
    if (!data) return;
    std::string_view bytes = *data;
    const int32_t written = pairs ? PairFileVersion : TableFileVersion;
    // Only files of the version now written must carry a check word; older ones go to the parser
    // as they are.
    if (bytes.size() >= 4 && platform::GetLittleEndian32(bytes.data()) == written && !TakeCheckWord(&bytes)) {
        SetAsideCheckpoint(name, std::string("fails its check"));
        return;
    }
    Checkpoint c;
    switch (ParseCheckpoint(bytes, pairs, &c)) {
        case ReadOutcome::BadVersion:
            PrintAndLog("Bad file version in " +
                        CheckpointName(letter, Search.shape.m, Search.position, Search.shape.k) + "\n");
            return;
        case ReadOutcome::Unreadable:
        case ReadOutcome::OtherSearch: return;
        case ReadOutcome::Ok: break;
    }
    // Best and Same lower n as they find; Exact keeps it, and no search
    // has fewer right than left terms.
    if ((Search.shape.mode == ModeExact && c.n != Search.shape.n) || c.n < Search.shape.m) {
        SetAsideCheckpoint(name, Format("has %d right terms for a line of %d", c.n, Search.shape.n));
        return;
    }
    // nPlus1 must follow n: a Best line with n 8 and a file with n 6 goes on with 6 and 7. A
    // larger n in the file leaves the line's own.
    if (c.n < Search.shape.n) {
        PrintText("Adjusting number of right terms\n");
        Search.shape.n = c.n;
        Search.shape.nPlus1 = c.n + 1;
    }
    if (Search.resumePath.size() < static_cast<size_t>(ResumePathSize)) Search.resumePath.resize(ResumePathSize);
    // Entries past the loaded terms would otherwise keep values of an earlier path.
    if (!pairs) std::fill(Search.resumePath.begin(), Search.resumePath.end(), -1);
    std::copy(c.terms.begin(), c.terms.end(), Search.resumePath.begin());
    Search.pathLength = c.length;
    // Set once the path and its length are in place, since it declares them usable.
    Search.resumeFlag = 1;
    Worker().elapsedSeconds = c.seconds;
}

void SaveCheckpoint(char letter) {
    const bool pairs = IsPairLetter(letter);
    // NoSave does not hold for 'M', whose checkpoints are written regardless.
    if ((!pairs && NoSave != 0) || Search.shape.m == 0) return;
    // A result found since the last save was lost: the saved position must
    // stay before it, so that it is found again.
    if (RecordFailureLatched()) return;
    const std::string name = CheckpointName(letter, Search.shape.m, Search.position, Search.shape.k);
    const std::string backup = BackupName(letter, Search.shape.k, Search.shape.m);
    // The new state is complete on disk before the old one is touched.
    std::string data;
    if (!BuildCheckpoint(pairs, &data) || !platform::ReplaceKeepingBackup(name, backup, data))
        PrintAndLog("Cannot save data\n");
}

void DeleteCheckpoints(char letter, int m, int current, int k) {
    ::unlink(CheckpointName(letter, m, current, k).c_str());
    ::unlink(BackupName(letter, k, m).c_str());
    ::unlink(CheckpointTempName(letter, m, current, k).c_str());
}

void SetAsideCheckpoint(const std::string& name, int32_t error) {
    SetAsideCheckpoint(name, Format("does not fit its work line (error %d)", error));
}

void SetAsideCheckpoint(const std::string& name, const std::string& reason) {
    const std::string bad = name + ".BAD";
    // When the rename fails the file is deleted, so that the next load does not meet it again.
    if (::rename(name.c_str(), bad.c_str()) != 0) ::unlink(name.c_str());
    PrintAndLog(Format("Checkpoint %s %s: set aside as %s, the value starts fresh\n", name.c_str(), reason.c_str(),
                       bad.c_str()));
}

void OnSearchBreak(char letter) {
    // One snapshot decides both the saving and the printing, even if another signal arrives
    // meanwhile.
    const uint32_t signals = Worker().workSignals.load();
    if (signals & (StopRequested | TimeUp | SaveDue)) SaveCheckpoint(letter);
    // The end of a time slice is the driver's to report.
    if (signals & TimeUp) return;

    // During a shutdown nothing is printed, but the requests are still cleared below.
    if (!ShuttingDown) {
        const bool stop = (signals & StopRequested) != 0;
        // The break line shows the n aimed at, the progress line the length of the present path.
        std::string line = stop ? Format("Break at %d,%d,%d: ", Search.shape.k, Search.shape.m, Search.shape.n)
                                : Format("%d,%d,%d: ", Search.shape.k, Search.shape.m, Search.pathLength);
        line += FormatRuns(Search.termList.data(), LeftCount(), "+", false);
        line += IsPairLetter(letter) ? RightPairs("-", true) : RightRuns("-", true);
        line += Format(" (%d seconds)\n", Worker().elapsedSeconds.load());
        PrintText(line);
        // The next progress line takes this one's place.
        if (!stop) OverwriteLastLine = 1;
    }
    // A stop stays for the kernel and the driver, and so does the end of a
    // time slice that came while this ran.
    ClearSignals(~(StopRequested | TimeUp));
}

void OnSearchResult(bool pairs) {
    std::string line = Format("(%d,%d,%d) ", Search.shape.k, Search.shape.m, Search.pathLength);
    line += FormatRuns(Search.termList.data(), LeftCount(), "+", false);
    line += "=";
    line += pairs ? RightPairs("+", false) : RightRuns("+", false);
    line += "\n";
    const bool recorded = AppendToResults(line);
    PrintRecordedText(std::string("New result: ") + line);
    // The latch makes SaveCheckpoint keep the older position, from which this identity is found
    // again.
    if (!recorded) LatchRecordFailure();
    ApplySearchMode(Search.pathLength);
}

// Only neighbours are merged, so the terms should come with equal values together: 7,7,3 gives
// "7*2+3", or "-7*2-3" with "-" and `leading`, while 3,7,3 gives "3+7+3".
std::string FormatRuns(const int32_t* terms, int count, const char* separator, bool leading) {
    std::string out;
    for (int i = 0; i < count;) {
        int end = i + 1;
        while (end < count && terms[end] == terms[i]) ++end;
        if (leading || i > 0) out += separator;
        out += Format("%d", terms[i]);
        if (end - i > 1) out += Format("*%d", end - i);
        i = end;
    }
    return out;
}

}  // namespace isopow

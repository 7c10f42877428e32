#pragma once
// Checkpoint files of the sorted-table searches and the two callbacks by
// which a kernel reports progress and results.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isopow {

// File letters: 'S' general, 'F' fast, 'P' prime, 'M' MacLean.
std::string CheckpointName(char letter, int m, int current, int k);
std::string BackupName(char letter, int k, int m);
// The name under which SaveCheckpoint writes the new file before it takes
// the checkpoint's place: the checkpoint name followed by ".TMP".
std::string CheckpointTempName(char letter, int m, int current, int k);

// Every checkpoint written ends in a check word, the file CRC-32 of the
// bytes before it; older files without one are told by their version.
void AppendCheckWord(std::string* data);
// True when `data` ends in the check word of what comes before it; the word
// is then taken off.
bool TakeCheckWord(std::string_view* data);

// Checkpoints are small: a file larger than this is none.
inline constexpr size_t MaxCheckpointBytes = size_t{1} << 20;

// The bytes of the checkpoint `name`: the file, or, when a kill between the
// two renames of a save left only its complete "<name>.TMP" (one whose check
// word fits), that file, which then takes the checkpoint's name. None when
// there is neither; a file in the way that is not a regular file, or too
// large, is reported and set aside.
std::optional<std::string> ReadCheckpointFile(const std::string& name);

// Reads the checkpoint of the running search (Shape, Search.position): on a
// match sets Search.resumeFlag, Worker().elapsedSeconds, Search.pathLength, Search.resumePath, and lowers
// Shape.n when the file's n is smaller (Best and Same modes; an Exact search
// never changes n, so a file with another n is set aside). Letter 'M' reads
// the MacLean layout. A missing, truncated or inconsistent file, or one of
// another search, leaves Search.resumeFlag 0: the turn starts fresh; one whose
// check word does not fit is set aside.
void LoadCheckpoint(char letter);
// Writes the checkpoint from Search.resumePath ('M': the left terms and the pairs
// from Search.termList), turning the previous one into the backup. The new file is
// complete on disk before the old one becomes the backup; when it cannot be
// written, "Cannot save data" is printed and both old files stay as they are.
void SaveCheckpoint(char letter);
// Deletes the checkpoint of `current` and the backup of the letter.
void DeleteCheckpoints(char letter, int m, int current, int k);
// A checkpoint (of any search) that made the search on its value fail with
// `error` does not fit its work line: it is renamed to "<name>.BAD", with a
// line saying so, so that the value starts fresh and the line stays.
void SetAsideCheckpoint(const std::string& name, int32_t error);
// The same for a checkpoint found wanting for `reason` ("fails its check").
void SetAsideCheckpoint(const std::string& name, const std::string& reason);

// Called by a kernel that found Worker().workSignals non-zero, after it wrote the
// path: saves when asked, prints the progress or break line, clears the
// requests except a stop (and the end of a time slice that came meanwhile).
void OnSearchBreak(char letter);
// Called by a kernel after a verified identity in Search.termList/Search.pathLength:
// prints and records it and applies the search mode. `pairs` selects the
// MacLean right side of value-multiplicity pairs.
void OnSearchResult(bool pairs = false);

// "a+b*2+c": terms as runs of equal neighbours.
std::string FormatRuns(const int32_t* terms, int count, const char* separator, bool leading);

}  // namespace isopow

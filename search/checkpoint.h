#pragma once
// Checkpoint files of the sorted-table searches and the two callbacks by
// which a kernel reports progress and results.
#include <cstdint>
#include <string>

namespace isopow {

// File letters: 'S' general, 'F' fast, 'P' prime, 'M' MacLean.
std::string CheckpointName(char letter, int m, int current, int k);
std::string BackupName(char letter, int k, int m);
// The name under which SaveCheckpoint writes the new file before it takes
// the checkpoint's place: the checkpoint name followed by ".TMP".
std::string CheckpointTempName(char letter, int m, int current, int k);

// Reads the checkpoint of the running search (Shape, SearchPosition): on a
// match sets ResumeFlag, ElapsedSeconds, PathLength, ResumePath, and lowers
// Shape.n when the file's n is smaller. Letter 'M' reads the MacLean layout.
// A missing, truncated or inconsistent file, or one of another search,
// leaves ResumeFlag 0: the turn starts fresh.
void LoadCheckpoint(char letter);
// Writes the checkpoint from ResumePath ('M': the left terms and the pairs
// from TermList), turning the previous one into the backup. The new file is
// complete on disk before the old one becomes the backup; when it cannot be
// written, "Cannot save data" is printed and both old files stay as they are.
void SaveCheckpoint(char letter);
// Deletes the checkpoint of `current` and the backup of the letter.
void DeleteCheckpoints(char letter, int m, int current, int k);
// A checkpoint (of any search) that made the search on its value fail with
// `error` does not fit its work line: it is renamed to "<name>.BAD", with a
// line saying so, so that the value starts fresh and the line stays.
void SetAsideCheckpoint(const std::string& name, int32_t error);

// Called by a kernel that found WorkSignals non-zero, after it wrote the
// path: saves when asked, prints the progress or break line, clears the
// requests except a stop (and the end of a time slice that came meanwhile).
void OnSearchBreak(char letter);
// Called by a kernel after a verified identity in TermList/PathLength:
// prints and records it and applies the search mode. `pairs` selects the
// MacLean right side of value-multiplicity pairs.
void OnSearchResult(bool pairs = false);

// "a+b*2+c": terms as runs of equal neighbours.
std::string FormatRuns(const int32_t* terms, int count, const char* separator, bool leading);

}  // namespace isopow

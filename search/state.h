#pragma once
// The state that a sorted-table search driver shares with its kernels and
// callbacks.
#include <atomic>
#include <cstdint>
#include <vector>

namespace isopow {

inline constexpr int ResumePathSize = 6256;

// Search mode of the work item: what happens to n after a result.
enum SearchMode : int32_t { ModeBest = 0, ModeSame = 1, ModeExact = 2 };

struct SearchShape {
    int32_t k = 0;       // power
    int32_t m = 0;       // left terms
    int32_t n = 0;       // right terms (may shrink during a run)
    int32_t nPlus1 = 1;  // n + 1, from which every level computes its remaining terms
    int32_t mode = 0;    // SearchMode
};
extern SearchShape Shape;

// The largest left term being searched.
extern int32_t SearchPosition;
// Breadth budget of the fast and prime searches.
extern int32_t SearchDepth;

// Terms of the path being saved or reported: the m left terms, then the
// right terms (MacLean: value and multiplicity pairs).
extern std::vector<int32_t> TermList;
// The path read from or written to a checkpoint (ResumePathSize entries).
extern std::vector<int32_t> ResumePath;
// Number of right terms after the left ones.
extern int32_t PathLength;
// The next kernel run continues ResumePath.
extern int32_t ResumeFlag;

// Candidates examined by the kernels since the program started (for
// measurements).
extern uint64_t SearchCandidates;

// Sizes TermList and ResumePath for m left and n right terms.
void PrepareSearchPath(int32_t m, int32_t n);

// Applies the search mode after a result with `rightTerms` right terms.
void ApplySearchMode(int32_t rightTerms);

}  // namespace isopow

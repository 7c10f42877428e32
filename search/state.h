#pragma once
// The state that a search driver shares with its kernels and callbacks.
#include <array>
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

// The residue filter (search/filter.h): up to four moduli A = p^e for which
// every k-th power is 0 or 1.
struct ResidueFilter {
    std::array<uint32_t, 4> modulus{1, 1, 1, 1};
    std::array<uint32_t, 4> prime{1, 1, 1, 1};
    std::array<uint32_t, 4> power{1, 1, 1, 1};
    std::array<uint32_t, 4> exponent{1, 1, 1, 1};
    int count = 0;
    uint32_t mask = 0xFFFFFFFFu;
};

// Everything a search of the running work line holds: its shape and
// position, the path that checkpoints save and resume, the table of powers
// with the level arrays (search/powers.h allocates them) and the residue
// filter. The sorted-table searches, the AVL computation and Resta's
// algorithm all read it; one computation runs per process, and its kernels
// read this object directly.
struct SearchState {
    SearchShape shape;
    // The largest left term being searched (a Resta or Scher position).
    int32_t position = 0;
    // Breadth budget of the fast and prime searches; Resta's depth.
    int32_t depth = 0;

    // Terms of the path being saved or reported: the m left terms, then the
    // right terms (MacLean: value and multiplicity pairs).
    std::vector<int32_t> termList;
    // The path read from or written to a checkpoint (ResumePathSize entries).
    std::vector<int32_t> resumePath = std::vector<int32_t>(ResumePathSize, -1);
    // Number of right terms after the left ones.
    int32_t pathLength = 0;
    // The next kernel run continues resumePath.
    int32_t resumeFlag = 0;

    // Candidates examined by the kernels since the program started (for
    // measurements).
    uint64_t candidates = 0;

    // One block of table entries: entry i holds i^k in W words, then the
    // fields of the search's layout, with a fixed stride.
    uint32_t* powers = nullptr;
    uint32_t* powersEnd = nullptr;     // one past the block
    uint32_t* powersFilled = nullptr;  // the prime search's end of the filled part
    // Number of bases the table was last built for.
    int32_t tableLimit = 0;
    // Level records: n + 1 right records (record 0 holds the left side) and
    // m left records, each RecordWords(W) words for the allocated W.
    uint32_t* rightLevels = nullptr;
    uint32_t* leftLevels = nullptr;
    // Words of the widest integers the tables were allocated for.
    int allocatedWords = 0;

    ResidueFilter filter;

    // Frees the tables and returns every field to its value at the start.
    void Reset();
};
extern thread_local SearchState Search;

// Sizes termList and resumePath for m left and n right terms.
void PrepareSearchPath(int32_t m, int32_t n);

// Applies the search mode after a result with `rightTerms` right terms.
void ApplySearchMode(int32_t rightTerms);

}  // namespace isopow

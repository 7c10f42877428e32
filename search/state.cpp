#include "search/state.h"

#include <algorithm>

#include "search/powers.h"

namespace isopow {

thread_local SearchState Search;

void SearchState::Reset() {
    FreeMacLeanTables();
    *this = SearchState{};
}

void PrepareSearchPath(int32_t m, int32_t n) {
    // m left terms, then room for n right terms or n value-multiplicity
    // pairs, and a spare pair.
    const size_t needed = static_cast<size_t>(std::max(m, 0)) + 2 * static_cast<size_t>(std::max(n, 0)) + 2;
    if (Search.termList.size() < needed) Search.termList.resize(needed, 0);
    Search.resumePath.assign(ResumePathSize, -1);
}

void ApplySearchMode(int32_t rightTerms) {
    switch (Search.shape.mode) {
        // n never drops below m: a work line with fewer right than left
        // terms is not a valid line, and the queue would drop it.
        case ModeBest:
            // Only shorter identities are of interest from now on.
            if (rightTerms <= Search.shape.n) Search.shape.n = std::max(rightTerms - 1, Search.shape.m);
            break;
        case ModeSame: Search.shape.n = std::max(rightTerms, Search.shape.m); break;
        default: return;
    }
    Search.shape.nPlus1 = Search.shape.n + 1;
}

}  // namespace isopow

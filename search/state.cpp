#include "search/state.h"

#include <algorithm>

namespace isopow {

SearchShape Shape;
int32_t SearchPosition = 0;
int32_t SearchDepth = 0;
std::vector<int32_t> TermList;
std::vector<int32_t> ResumePath(ResumePathSize, -1);
int32_t PathLength = 0;
int32_t ResumeFlag = 0;

void PrepareSearchPath(int32_t m, int32_t n) {
    // m left terms, then room for n right terms or n value-multiplicity
    // pairs, and a spare pair.
    const size_t needed = static_cast<size_t>(std::max(m, 0)) + 2 * static_cast<size_t>(std::max(n, 0)) + 2;
    if (TermList.size() < needed) TermList.resize(needed, 0);
    ResumePath.assign(ResumePathSize, -1);
}

void ApplySearchMode(int32_t rightTerms) {
    switch (Shape.mode) {
        // n never drops below m: a work line with fewer right than left
        // terms is not a valid line, and the queue would drop it.
        case ModeBest:
            // Only shorter identities are of interest from now on.
            if (rightTerms <= Shape.n) Shape.n = std::max(rightTerms - 1, Shape.m);
            break;
        case ModeSame: Shape.n = std::max(rightTerms, Shape.m); break;
        default: return;
    }
    Shape.nPlus1 = Shape.n + 1;
}

}  // namespace isopow

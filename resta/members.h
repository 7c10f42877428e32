#pragma once
// What distinguishes the Resta kernels: the shape, the terms chosen by
// plain loops before the search, the bounds of the root-table candidates,
// where progress is checked, resumption and the range of the last term.
#include <cstdint>

namespace isopow {

enum class RootBound : uint8_t {
    TermAbove,  // below the term chosen at the level above
    X1,         // below x1
    Y1,         // below y1
    Y1ThenEnd,  // below y1 at the first level, the end of the table deeper
    End,        // below the end of the table
};

// The filter applied to each left-hand combination and top right term.
enum class TopFilter : uint8_t {
    None,
    SixTwoLeft,      // k = 6, two left terms: flag counts
    EightOdd,        // k = 8: the odd count
    EightThreeLeft,  // type 25
    TenFiveLeft8,    // type 28: residue tests modulo 25 after y1, y2, y3
    TenFiveLeft9,    // type 29: after y2, y3
};

struct RestaMember {
    int type, k, m, n, words;
    int top;                        // right terms chosen by the top-level loops
    int progressHigh, progressLow;  // progress checked at r = high .. low
    RootBound rootBound;
    bool rootSkipsLeft;
    int resumeMinimum;  // 0: the kernel does not resume
    bool lastBelowX1;   // else over the whole table
    TopFilter filter;

    constexpr int R0() const { return n - top; }
    constexpr bool Checks(int r) const { return r <= progressHigh && r >= progressLow; }
};

// One row per kernel, in the order of the member tables.
inline constexpr RestaMember RestaMembers[] = {
    {26, 10, 1, 12, 3, 0, 11, 3, RootBound::TermAbove, false, 0, true, TopFilter::None},
    {15, 10, 1, 13, 3, 0, 12, 3, RootBound::TermAbove, false, 0, true, TopFilter::None},
    {21, 10, 2, 11, 3, 1, 10, 3, RootBound::TermAbove, false, 3, true, TopFilter::None},
    {16, 10, 2, 12, 3, 1, 11, 3, RootBound::TermAbove, false, 3, true, TopFilter::None},
    {22, 10, 3, 11, 3, 2, 9, 3, RootBound::TermAbove, false, 5, true, TopFilter::None},
    {17, 10, 3, 12, 3, 2, 10, 3, RootBound::TermAbove, false, 5, true, TopFilter::None},
    {27, 10, 4, 10, 3, 3, 7, 3, RootBound::TermAbove, false, 7, true, TopFilter::None},
    {18, 10, 4, 11, 3, 3, 8, 3, RootBound::TermAbove, false, 7, true, TopFilter::None},
    {28, 10, 5, 8, 3, 4, 4, 3, RootBound::TermAbove, false, 9, true, TopFilter::TenFiveLeft8},
    {29, 10, 5, 9, 3, 4, 5, 3, RootBound::TermAbove, false, 9, true, TopFilter::TenFiveLeft9},
    {3, 6, 1, 6, 4, 0, 5, 3, RootBound::X1, false, 0, true, TopFilter::None},
    {0, 6, 1, 7, 4, 0, 6, 2, RootBound::X1, false, 0, true, TopFilter::None},
    {20, 6, 2, 3, 3, 1, 2, 2, RootBound::Y1, true, 3, false, TopFilter::SixTwoLeft},
    {2, 6, 2, 4, 4, 1, 3, 3, RootBound::Y1ThenEnd, true, 3, false, TopFilter::SixTwoLeft},
    {6, 6, 2, 5, 3, 1, 4, 3, RootBound::Y1ThenEnd, true, 3, false, TopFilter::SixTwoLeft},
    {6, 6, 2, 5, 4, 1, 4, 3, RootBound::Y1ThenEnd, true, 3, false, TopFilter::SixTwoLeft},
    {24, 8, 1, 7, 3, 0, 5, 3, RootBound::X1, false, 0, true, TopFilter::None},
    {23, 8, 1, 8, 3, 0, 6, 3, RootBound::X1, false, 0, true, TopFilter::None},
    {8, 8, 2, 7, 3, 1, 6, 3, RootBound::Y1ThenEnd, false, 3, true, TopFilter::EightOdd},
    {4, 8, 2, 8, 3, 1, 7, 3, RootBound::Y1ThenEnd, false, 3, true, TopFilter::EightOdd},
    {25, 8, 3, 5, 3, 2, 3, 3, RootBound::End, false, 5, true, TopFilter::EightThreeLeft},
};

}  // namespace isopow

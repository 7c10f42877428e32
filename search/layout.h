#pragma once
// Where each field of a table entry and a level record lies, for the four
// rows of the general computation: one or several left terms, with or
// without the residue filter.
#include <cstdint>

#include "search/powers.h"
#include "search/wideint.h"

namespace isopow {

template <int W, bool ManyLeft, bool Filtered>
struct Layout {
    using Int = WideInt<W>;
    // Entry: the power, then an in-use counter (several left terms), the four
    // residue bytes (filter) and the power modulo FilterPower[0] (both).
    static constexpr int InUse = W;
    static constexpr int Residues = ManyLeft ? W + 1 : W;
    static constexpr int PowerResidue = W + 2;
    static constexpr int Stride = W + (ManyLeft ? 1 : 0) + (Filtered ? 1 : 0) + (ManyLeft && Filtered ? 1 : 0);

    // Level record: bound q, chosen entry, remainder (or running sum), count
    // word, running residue.
    static constexpr int Bound = 0;
    static constexpr int Entry = W;
    static constexpr int Remainder = W + 1;
    static constexpr int Count = 2 * W + 1;
    static constexpr int Residue = 2 * W + 2;
    static constexpr int Record = RecordWords(W);

    static uint32_t* EntryAt(uint32_t* table, uint32_t base) { return table + static_cast<size_t>(base) * Stride; }
};

}  // namespace isopow

#pragma once
// The kernel rows of the sorted-table searches, and where each field of a
// table entry and a level record lies for a row at a width.
#include <cstdint>

#include "search/nativeint.h"
#include "search/powers.h"

namespace isopow {

// What sets one row of kernels apart from the others.
struct KernelRow {
    bool manyLeft = false;  // left multisets with in-use counters (else one left term)
    bool filtered = false;  // the residue filter
    bool options = false;   // the fast and prime options: budget, Distinct, Consecutive
    bool primes = false;    // the prime table: entries hold their base, terms are stored bases
    bool maclean = false;   // MacLean's right side of values with multiplicities
    char letter = 'S';      // the checkpoint and break callback letter
};

inline constexpr KernelRow GeneralOneLeftRow{};
inline constexpr KernelRow GeneralManyLeftRow{.manyLeft = true};
inline constexpr KernelRow GeneralOneLeftFilteredRow{.filtered = true};
inline constexpr KernelRow GeneralManyLeftFilteredRow{.manyLeft = true, .filtered = true};
inline constexpr KernelRow FastRow{.manyLeft = true, .options = true, .letter = 'F'};
inline constexpr KernelRow PrimeRow{.manyLeft = true, .options = true, .primes = true, .letter = 'P'};
inline constexpr KernelRow MacLeanRow{.manyLeft = true, .maclean = true, .letter = 'M'};

template <int W, KernelRow R>
struct Layout {
    using Int = TableInt<W>;
    // Entry: the power, then the prime table's base, an in-use counter
    // (several left terms), the four residue bytes (filter), the power
    // modulo Search.filter.power[0] (both) and the term residue (2 words).
    static constexpr int Base = W;
    static constexpr int InUse = R.primes ? W + 1 : W;
    static constexpr int Residues = R.manyLeft ? W + 1 : W;
    static constexpr int PowerResidue = W + 2;
    // The entries of 2 words end with the power's residue for the last-term
    // test (powerresidue.h), from which the residues of the last level's
    // remainders follow by a subtraction. Tables have room for it: they are
    // allocated for 3 words at least.
    static constexpr bool TermResidues = W == 2;
    static constexpr int TermResidue =
        W + (R.primes ? 1 : 0) + (R.manyLeft ? 1 : 0) + (R.filtered ? 1 : 0) + (R.manyLeft && R.filtered ? 1 : 0);
    static constexpr int Stride = TermResidue + (TermResidues ? 1 : 0);

    // Level record: bound q, chosen entry, remainder (or running sum), count
    // word, running residue. MacLean's records: chosen entry, multiplicity,
    // remainder.
    static constexpr int Bound = 0;
    static constexpr int Entry = R.maclean ? 0 : W;
    static constexpr int Multiplicity = 1;
    static constexpr int Remainder = R.maclean ? 2 : W + 1;
    static constexpr int Count = 2 * W + 1;
    static constexpr int Residue = 2 * W + 2;
    static constexpr int Record = R.maclean ? MacLeanRecordWords(W) : RecordWords(W);

    static uint32_t* EntryAt(uint32_t* table, uint32_t position) {
        return table + static_cast<size_t>(position) * Stride;
    }
};

}  // namespace isopow

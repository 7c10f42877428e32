#pragma once
// The state that Resta's algorithm shares with its kernels and with the
// verification of the identities they find. The power table itself is
// PtrPowers/PowersEnd (search/powers.h): entry b holds b^k in ValueWords
// words, then one ResidueFlags word. TermList, SearchPosition, SearchDepth
// and ResumeFlag are those of search/state.h; SearchPower, SearchError,
// SolutionCount and WorkSignals those of core/compute.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace isopow {

// The Resta type of the running item (its row of RestaTypeTable).
extern int32_t SearchType;
// Words of one power in the table (3 or 4).
extern int ValueWords;
// Number of entries in the power table.
extern int32_t PowerCount;
// Number of TermList values a checkpoint restored.
extern int32_t ResumeCount;

// Words of one power-table entry: the power, then the ResidueFlags word.
inline int RestaEntryWords() { return ValueWords + 1; }

// A modular-root table: bucket r lists, in increasing order, the bases
// b < modulus (b > 0) whose b^k leaves r; empty slots hold EmptySlot.
struct RootTable {
    static constexpr uint32_t EmptySlot = 0xFFFFFFFFu;
    uint32_t modulus = 0;
    int slots = 0;
    std::vector<uint32_t> slot;  // modulus * slots entries
    const uint32_t* Bucket(uint32_t r) const { return slot.data() + static_cast<size_t>(r) * slots; }
};

// The root tables of the running power: modulo 2^k, modulo the odd prime
// power (7^6, 5^8 or 11^5) and, for k = 6, modulo 3^6.
extern RootTable RootTableTwo;
extern RootTable RootTablePrime;
extern RootTable RootTableThree;

// A kernel: searches the position SearchPosition; sets SearchError on an
// internal error.
using RestaKernel = void (*)();
// Kernel of each searching type (nullptr for the types that print a known
// identity), and type 6's kernel for four value words.
extern std::array<RestaKernel, 30> RestaKernels;
extern RestaKernel RestaKernel6Wide;

}  // namespace isopow

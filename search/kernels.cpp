/*
 * Fills the dispatch tables with one template instance per search variant and width, so that a
 * search picks its routines by index and not by a chain of tests. MakeBuilders and MakeKernels
 * walk the same slot numbers, which keeps a table's builder and the kernel that reads it at one
 * index.
 */
#include "search/kernels.h"

#include <utility>

#include "core/compute.h"
#include "search/builders.h"
#include "search/generalkernel.h"

namespace isopow {

namespace {

// The 0 marks column 0 as empty. BuilderAt and KernelAt test it first, so no template is
// instantiated for a width of zero.
constexpr int WordsOfColumn[KernelColumns] = {0, 2, 3, 4, 8, 16, 32};

// Whether a row has members, and which.
constexpr bool HasMembers(int row) {
    return row == RowOneLeft || row == RowSeveralLeft || row == RowOneLeftFiltered || row == RowSeveralLeftFiltered ||
           row == RowFast || row == RowPrime;
}

// Rows without members also reach the default, so HasMembers must be asked first. A new row needs
// adding in both, or it would run as the one-left-term search.
constexpr KernelRow MemberRow(int row) {
    switch (row) {
        case RowSeveralLeft: return GeneralManyLeftRow;
        case RowOneLeftFiltered: return GeneralOneLeftFilteredRow;
        case RowSeveralLeftFiltered: return GeneralManyLeftFilteredRow;
        case RowFast: return FastRow;
        case RowPrime: return PrimeRow;
        default: return GeneralOneLeftRow;
    }
}

// FastRow can share the other row's table because Layout places entry fields by width, manyLeft,
// filtered and primes, in which the two agree.
template <int Row, int Column>
constexpr SearchRoutine BuilderAt() {
    constexpr int W = WordsOfColumn[Column];
    if constexpr (W == 0 || !HasMembers(Row)) {
        return UnimplementedKernel;
    } else if constexpr (Row == RowFast) {
        // The fast computation's table is the one of the several-left-terms
        // search.
        return BuildPowerTable<W, GeneralManyLeftRow>;
    } else {
        return BuildPowerTable<W, MemberRow(Row)>;
    }
}

template <int Row, int Column>
constexpr SearchRoutine KernelAt() {
    constexpr int W = WordsOfColumn[Column];
    if constexpr (W == 0 || !HasMembers(Row)) {
        return UnimplementedKernel;
    } else {
        return RunGeneralKernel<W, MemberRow(Row)>;
    }
}

template <std::size_t... I>
constexpr std::array<SearchRoutine, KernelSlots> MakeBuilders(std::index_sequence<I...>) {
    // Must invert KernelIndex: slot 65 is row 65 / 7 = 9 and column 65 % 7 = 2, the fast search at
    // 3 words.
    return {BuilderAt<static_cast<int>(I) / KernelColumns, static_cast<int>(I) % KernelColumns>()...};
}

template <std::size_t... I>
constexpr std::array<SearchRoutine, KernelSlots> MakeKernels(std::index_sequence<I...>) {
    return {KernelAt<static_cast<int>(I) / KernelColumns, static_cast<int>(I) % KernelColumns>()...};
}

}  // namespace

const std::array<SearchRoutine, KernelSlots> SearchBuilders = MakeBuilders(std::make_index_sequence<KernelSlots>());
const std::array<SearchRoutine, KernelSlots> SearchKernels = MakeKernels(std::make_index_sequence<KernelSlots>());

// MacLeanRow changes the level records but not the entries, so the several-left-terms table serves
// it. Widths must stand in the same order in both arrays, since the entry stride depends on them.
const std::array<SearchRoutine, MacLeanSlots> MacLeanBuilders = {BuildPowerTable<3, GeneralManyLeftRow>,
                                                                 BuildPowerTable<4, GeneralManyLeftRow>,
                                                                 BuildPowerTable<8, GeneralManyLeftRow>,
                                                                 BuildPowerTable<16, GeneralManyLeftRow>,
                                                                 BuildPowerTable<32, GeneralManyLeftRow>};
const std::array<SearchRoutine, MacLeanSlots> MacLeanKernels = {RunGeneralKernel<3, MacLeanRow>,
                                                                RunGeneralKernel<4, MacLeanRow>,
                                                                RunGeneralKernel<8, MacLeanRow>,
                                                                RunGeneralKernel<16, MacLeanRow>,
                                                                RunGeneralKernel<32, MacLeanRow>};

}  // namespace isopow

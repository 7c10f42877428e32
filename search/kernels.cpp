#include "search/kernels.h"

#include <utility>

#include "core/compute.h"
#include "search/builders.h"
#include "search/generalkernel.h"

namespace isopow {

uint64_t SearchCandidates = 0;

namespace {

constexpr int WordsOfColumn[KernelColumns] = {0, 0, 3, 4, 8, 16, 32};

template <int Row, int Column>
constexpr SearchRoutine BuilderAt() {
    constexpr int W = WordsOfColumn[Column];
    if constexpr (W == 0 || Row > RowSeveralLeftFiltered) {
        return UnimplementedKernel;
    } else {
        return BuildPowerTable<W, (Row & 1) != 0, (Row & 2) != 0>;
    }
}

template <int Row, int Column>
constexpr SearchRoutine KernelAt() {
    constexpr int W = WordsOfColumn[Column];
    if constexpr (W == 0 || Row > RowSeveralLeftFiltered) {
        return UnimplementedKernel;
    } else {
        return RunGeneralKernel<W, (Row & 1) != 0, (Row & 2) != 0>;
    }
}

template <std::size_t... I>
constexpr std::array<SearchRoutine, KernelSlots> MakeBuilders(std::index_sequence<I...>) {
    return {BuilderAt<static_cast<int>(I) / KernelColumns, static_cast<int>(I) % KernelColumns>()...};
}

template <std::size_t... I>
constexpr std::array<SearchRoutine, KernelSlots> MakeKernels(std::index_sequence<I...>) {
    return {KernelAt<static_cast<int>(I) / KernelColumns, static_cast<int>(I) % KernelColumns>()...};
}

}  // namespace

const std::array<SearchRoutine, KernelSlots> SearchBuilders = MakeBuilders(std::make_index_sequence<KernelSlots>());
const std::array<SearchRoutine, KernelSlots> SearchKernels = MakeKernels(std::make_index_sequence<KernelSlots>());

}  // namespace isopow

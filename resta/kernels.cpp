/*
 * Builds the residue tables of a power on first request, keeping them behind one mutex, and fills
 * the kernel slots by instantiating RunRestaMember for every row of RestaMembers.
 */
#include "resta/kernels.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "resta/kernel.h"

namespace isopow {

namespace {

std::mutex g_tablesMutex;
std::map<int, std::unique_ptr<ResidueTables>> g_tables;

}  // namespace

const ResidueTables& RestaResidueTables(int k) {
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    auto& t = g_tables[k];
    if (!t) t = std::make_unique<ResidueTables>(k);
    // The reference stays good after the lock is released: the map holds each table set by
    // pointer, so adding another power moves nothing. Only DropRestaResidueTables invalidates it.
    return *t;
}

int RestaResidueTablesBuilt() {
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    return static_cast<int>(g_tables.size());
}

void DropRestaResidueTables() {
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    g_tables.clear();
}

namespace {

template <std::size_t... I>
void Register(std::index_sequence<I...>) {
    auto one = [](const RestaMember& member, RestaKernel kernel) {
        // Type 6 has two rows, of three and four words; in one shared slot the later would
        // overwrite the earlier.
        if (member.type == 6 && member.words == 4)
            RestaKernel6Wide = kernel;
        else
            RestaKernels[static_cast<size_t>(member.type)] = kernel;
    };
    (one(RestaMembers[I], RunRestaMember<RestaMembers[I]>), ...);
}

}  // namespace

void RegisterRestaKernels() { Register(std::make_index_sequence<std::size(RestaMembers)>()); }

}  // namespace isopow

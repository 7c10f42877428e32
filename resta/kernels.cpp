#include "resta/kernels.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "resta/kernel.h"

namespace isopow {

const ResidueTables& RestaResidueTables(int k) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<ResidueTables>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto& t = tables[k];
    if (!t) t = std::make_unique<ResidueTables>(k);
    return *t;
}

namespace {

template <std::size_t... I>
void Register(std::index_sequence<I...>) {
    auto one = [](const RestaMember& member, RestaKernel kernel) {
        if (member.type == 6 && member.words == 4)
            RestaKernel6Wide = kernel;
        else
            RestaKernels[static_cast<size_t>(member.type)] = kernel;
    };
    (one(RestaMembers[I], RunRestaMember<RestaMembers[I]>), ...);
}

}  // namespace

void RegisterRestaKernels() {
    Register(std::make_index_sequence<std::size(RestaMembers)>());
    // Building the residue tables before the first position keeps their
    // cost out of the searches.
    for (int k : {6, 8, 10}) RestaResidueTables(k);
}

}  // namespace isopow

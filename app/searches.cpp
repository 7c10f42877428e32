#include "app/searches.h"

#include "core/compute.h"
#include "resta/driver.h"
#include "resta/kernels.h"
#include "resta/restatypes.h"
#include "search/avl.h"
#include "search/driver.h"
#include "search/general.h"

namespace isopow::app {

namespace {

int RunRestaItem(WorkItem& item) { return RunResta(item); }

}  // namespace

void RegisterSearches() {
    RegisterSearch(WorkSum, RunGeneralComputation);
    RegisterSearch(WorkFast, RunFastComputation);
    RegisterSearch(WorkPrime, RunPrimeSearch);
    RegisterSearch(WorkMacLean, RunMacLean);
    RegisterSearch(WorkAdd, RunAvlComputation);
    RegisterRestaKernels();
    RegisterSearch(WorkResta, RunRestaItem);
    RegisterVariantShape(WorkResta, RestaShapeOf);
}

}  // namespace isopow::app

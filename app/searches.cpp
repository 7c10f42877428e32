/*
 * Fills the core's tables with the search entry points by work type, along with the Resta shape
 * function, the Scher routines and the handler for sum requests.
 */
#include "app/searches.h"

#include "check/sumcount.h"
#include "core/compute.h"
#include "core/startup.h"
#include "resta/driver.h"
#include "resta/kernels.h"
#include "resta/restatypes.h"
#include "scher/driver.h"
#include "scher/routines.h"
#include "search/avl.h"
#include "search/driver.h"
#include "search/general.h"

namespace isopow::app {

namespace {

int RunRestaItem(WorkItem& item) { return RunResta(item); }

}  // namespace

void RegisterSearches() {
    // Pairs a work type with the function that runs its items; main does this before RunIsopow, so
    // the table is filled before the program starts.
    RegisterSearch(WorkSum, RunGeneralComputation);
    RegisterSearch(WorkFast, RunFastComputation);
    RegisterSearch(WorkPrime, RunPrimeSearch);
    RegisterSearch(WorkMacLean, RunMacLean);
    RegisterSearch(WorkAdd, RunAvlComputation);
    RegisterRestaKernels();
    RegisterSearch(WorkResta, RunRestaItem);
    RegisterVariantShape(WorkResta, RestaShapeOf);
    SetScherRoutines({RunScherRoutine, ScherPositionLimit});
    RegisterSearch(WorkScher, RunScher);
    // The requests of isopow --sum.
    RegisterSumRequestHandler(HandleSumRequest);
}

}  // namespace isopow::app

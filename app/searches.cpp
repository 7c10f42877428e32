#include "app/searches.h"

#include "check/sumcount.h"
#include "core/startup.h"
#include "resta/kernels.h"
#include "resta/kind.h"
#include "scher/driver.h"
#include "scher/kind.h"
#include "scher/routines.h"
#include "search/kinds.h"

namespace isopow::app {

void RegisterSearches() {
    // In the order that --add-work lists the kinds.
    RegisterSearchKinds();
    RegisterScherKind();
    RegisterRestaKind();
    RegisterRestaKernels();
    SetScherRoutines({RunScherRoutine, ScherPositionLimit});
    // The requests of isopow --sum.
    RegisterSumRequestHandler(HandleSumRequest);
}

}  // namespace isopow::app

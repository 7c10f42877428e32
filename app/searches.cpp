#include "app/searches.h"

#include "core/compute.h"
#include "search/general.h"

namespace isopow::app {

void RegisterSearches() { RegisterSearch(WorkSum, RunGeneralComputation); }

}  // namespace isopow::app

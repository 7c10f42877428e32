/*
 * Sends SUM items into the shared table search and picks its kernel row by left-term count and
 * residue filter.
 */
#include "search/general.h"

#include "search/driver.h"
#include "search/filter.h"
#include "search/kernels.h"

namespace isopow {

int GeneralRow(int32_t m) {
    // SetupResidueFilter must have run for this k, m and n; it leaves zero for odd k, or for k =
    // 14 with 8 terms, since modulus 8 must exceed the term count.
    if (Search.filter.count == 0) return m == 1 ? RowOneLeft : RowSeveralLeft;
    return m == 1 ? RowOneLeftFiltered : RowSeveralLeftFiltered;
}

int RunGeneralComputation(WorkItem& item) { return RunSortedTableSearch(item, TableSearch::General); }

}  // namespace isopow

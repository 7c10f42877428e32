#pragma once

#include "resta/residues.h"

namespace isopow {

// The residue tables of power k that the kernels read, built on first use
// (by the first RESTA line of that power), from any thread.
const ResidueTables& RestaResidueTables(int k);
// How many powers have their residue tables built.
int RestaResidueTablesBuilt();
// Drops every residue table (tests; no kernel may be running).
void DropRestaResidueTables();

// Puts the kernel of every searching Resta type into RestaKernels (and
// type 6's four-word kernel into RestaKernel6Wide).
void RegisterRestaKernels();

}  // namespace isopow

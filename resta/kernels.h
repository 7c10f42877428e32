#pragma once

namespace isopow {

// Puts the kernel of every searching Resta type into RestaKernels (and
// type 6's four-word kernel into RestaKernel6Wide).
void RegisterRestaKernels();

}  // namespace isopow

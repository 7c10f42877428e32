#pragma once

namespace isopow::app {

// Registers every kind of work line of the program (each folder its own:
// core/workkind.h), the kernels of the searches and the --sum requests.
void RegisterSearches();

}  // namespace isopow::app

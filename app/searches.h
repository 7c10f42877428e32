#pragma once

namespace isopow::app {

// Hands the computation thread the entry point of every search in the
// program.
void RegisterSearches();

}  // namespace isopow::app

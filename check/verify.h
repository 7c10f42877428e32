#pragma once
// Exact verification of the identities that the Resta kernels find.
#include <cstdint>

namespace isopow {

// Proves x1^k + ... = y1^k + ... for SearchPower k: `terms` holds the left
// terms, then the right terms negated, in the kernels' reduced form; the
// last term is recomputed. Returns the sorted identity as text, or nullptr
// after printing why it does not hold.
const char* VerifyIdentity(int count, int32_t* terms);

}  // namespace isopow

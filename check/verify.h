#pragma once
// Exact verification of the identities that the Resta kernels find.
#include <cstdint>

namespace isopow {

// Worker().searchError when a k-th power of the check exceeds 256 bits (the check
// goes on with the truncated power).
inline constexpr int32_t ErrorVerifyPowerOverflow = 300;

// Proves x1^k + ... = y1^k + ... for Computation.searchPower k: `terms` holds the left
// terms, then the right terms negated, in the kernels' reduced form; the
// last term is recomputed. Returns the sorted identity as text, or nullptr
// after printing why it does not hold.
const char* VerifyIdentity(int count, int32_t* terms);

}  // namespace isopow

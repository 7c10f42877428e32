#pragma once
// The Resta types whose shape needs no search: an identity with fewer
// right-hand terms is already known, and it is printed instead.
#include <cstdint>
#include <string>

namespace isopow {

// The known identity of a Resta type ("(k,m,n) x1+...=y1+..."), or nullptr
// for a type that is searched.
const char* RestaKnownIdentity(int32_t type);

// The output line for such a type: the identity, a credit and "\n"; empty
// for a type that is searched.
std::string RestaKnownLine(int32_t type);

}  // namespace isopow

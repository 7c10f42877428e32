#pragma once
// The construction of the fourth term c of a Scher routine for one triple
// (x, a, b): the progressions of c of one pattern of a member, with their
// bounds and skips. Outside the loop over c, so it may divide.
#include <cstdint>

#include "scher/members.h"

namespace isopow {

// c = start, start + step, ... while c < end, leaving out skip[0..skips-1].
struct ScherProgression {
    int32_t start = 0, step = 1, end = 0;
    int32_t skip[3] = {};
    int skips = 0;
};

// The residues modulo 3125 of the bases (entry b = b^5 mod 3125) and the
// table of smallest fifth roots modulo 3125 (three copies, 9375 entries);
// both null for the types that compute rho by lifting.
struct ScherRootTables {
    const int32_t* residues3125 = nullptr;
    const int32_t* fifthRoot3125 = nullptr;
};

// (x^5 + sa a^5 + sb b^5) mod 3125 in 0..3124, exactly.
int32_t ScherThreeTermResidue3125(int32_t x, int32_t a, int32_t b, int sa, int sb);

// The class rho (0 < rho < 625) of c for the pattern `leg` of a root
// member: c^5 = -sc (x^5 + sa a^5 + sb b^5) (mod 3125). With tables it is
// one lookup; without, a fifth root is lifted one base-5 digit at a time.
// -1 when the residue has no fifth root (x and a not anchored).
int32_t ScherRho(const ScherLeg& leg, int32_t x, int32_t a, int32_t b, const ScherRootTables& tables);

// The progression of c for pattern `pattern` (0 or 1) of member `type` at
// (x, a, b); false when the member has no such pattern or when no c can
// exist. `end` is already bounded by N and by the member's bound on b.
bool ScherFourthTerm(int type, int pattern, int32_t x, int32_t a, int32_t b, const ScherRootTables& tables,
                     ScherProgression* out);

}  // namespace isopow

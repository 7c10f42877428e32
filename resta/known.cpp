/*
 * Maps the Resta types that need no search to a fixed identity, and formats it as an output line.
 */
#include "resta/known.h"

namespace isopow {

namespace {

constexpr const char* EightOneEight = "(8,1,8) 1409=1324+1190+1088+748+524+478+223+90";
constexpr const char* EightThreeFive = "(8,3,5) 966+539+81=954+725+481+310+158";
// A "*" gives a repeat count: 137*2 is two terms and 66*3 three, which makes the nine right-hand
// terms of (10,5,9).
constexpr const char* TenFiveNine = "(10,5,9) 139+127+124+87+67=137*2+72+71+66*3+33+8";

constexpr const char* Credit = "(known identity)";

}  // namespace

const char* RestaKnownIdentity(int32_t type) {
    // None of the types listed here has a row in RestaMembers. The default also takes in unknown
    // numbers, so nullptr does not prove that a type exists.
    switch (type) {
        case 1:
        case 7: return EightOneEight;
        case 5:
        case 10: return EightThreeFive;
        case 9: return "(10,1,13) 228=210+204+187+179+128+122+85+73+59+57+49+13+6";
        case 11: return "(10,2,12) 112+99=109+103+83+79+72+59+59+52+20+15+5+5";
        case 12: return "(10,3,12) 120+44+22=116+102+90+85+65+51+51+41+37+23+5+2";
        case 13: return "(10,4,11) 264+209+99+66=252+240+196+184+150+140+81+76+62+56+29";
        case 14:
        case 19: return TenFiveNine;
        default: return nullptr;
    }
}

std::string RestaKnownLine(int32_t type) {
    const char* identity = RestaKnownIdentity(type);
    // Must come before the concatenation, as a std::string cannot be built from a null pointer.
    if (!identity) return {};
    return std::string(identity) + " " + Credit + "\n";
}

}  // namespace isopow

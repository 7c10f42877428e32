/*
 * Converts between the bits a sum needs, its precision class, the words of that class and the
 * largest base those words allow.
 */
#include "search/precision.h"

#include <cmath>

namespace isopow {

int PrecisionClass(double bits) {
    // Rounding comes first, so 95.2 bits count as 96 and move up to class 3.
    const double b = std::ceil(bits);
    if (b < 96) return 2;
    if (b < 128) return 3;
    if (b < 256) return 4;
    if (b < 512) return 5;
    if (b < 1024) return 6;
    return 0;  // 1024 bits or more, or not a number
}

int ClassWords(int precisionClass) {
    switch (precisionClass) {
        case 2: return 3;
        case 3: return 4;
        case 4: return 8;
        case 5: return 16;
        case 6: return 32;
        default: return 0;
    }
}

int32_t PowerLimit(int words, int32_t m, int32_t k) {
    const double log2m = std::log(static_cast<double>(m)) / std::log(2.0);
    // Solves m * v^k = 2^(32 * words) for v: 3 words, m = 1 and k = 4 give 2^24 = 16777216.
    const double limit = std::ceil(std::pow(2.0, (32.0 * words - log2m) / k));
    // The negated test also catches NaN, and it keeps the cast below within range.
    if (!(limit <= 2147483647.0)) return 2147483647;
    return static_cast<int32_t>(limit);
}

}  // namespace isopow

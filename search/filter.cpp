#include "search/filter.h"

#include <algorithm>

namespace isopow {

namespace {

struct Candidate {
    uint32_t modulus;  // A: every k-th power is 0 or 1 modulo A
    uint32_t prime;    // p, with A a power of p
};

struct CandidateRow {
    int32_t k;
    int count;
    Candidate moduli[4];
};

// For each even power, the moduli tried in order of preference.
constexpr CandidateRow CandidateTable[] = {
    {2, 2, {{3, 3}, {4, 2}}},
    {4, 2, {{5, 5}, {16, 2}}},
    {6, 3, {{7, 7}, {9, 3}, {8, 2}}},
    {8, 2, {{5, 5}, {32, 2}}},
    {10, 2, {{11, 11}, {8, 2}}},
    {12, 4, {{13, 13}, {7, 7}, {9, 3}, {16, 2}}},
    {14, 1, {{8, 2}}},
    {16, 2, {{17, 17}, {64, 2}}},
    {18, 2, {{19, 19}, {27, 3}}},
    {20, 3, {{11, 11}, {25, 5}, {16, 2}}},
    {22, 1, {{23, 23}}},
    {24, 2, {{13, 13}, {32, 2}}},
    {28, 2, {{29, 29}, {16, 2}}},
    {30, 1, {{31, 31}}},
    {32, 2, {{17, 17}, {128, 2}}},
};

// p^t for the largest divisor t of k with p^t below 2^32, and k / t.
void SplitPower(uint32_t p, int32_t k, uint32_t* power, uint32_t* exponent) {
    uint64_t best = p;
    int32_t bestExponent = k;
    uint64_t ps = 1;
    for (int32_t s = 1; s <= k; ++s) {
        ps *= p;
        if (ps >= (uint64_t{1} << 32)) break;
        // Only a divisor of k lets equal steps make up p^k: for p = 7, k = 12, 7^11 still fits,
        // but t = 6 gives two divisions by 117649.
        if (k % s == 0) {
            best = ps;
            bestExponent = k / s;
        }
    }
    *power = static_cast<uint32_t>(best);
    *exponent = static_cast<uint32_t>(bestExponent);
}

}  // namespace

void SetupResidueFilter(int32_t k, int32_t m, int32_t n) {
    const int64_t terms = std::max(m, n);
    int count = 0;
    for (const CandidateRow& row : CandidateTable) {
        if (row.k != k) continue;
        for (int i = 0; i < row.count && count < 4; ++i) {
            if (terms >= row.moduli[i].modulus) continue;
            Search.filter.modulus[count] = row.moduli[i].modulus;
            Search.filter.prime[count] = row.moduli[i].prime;
            ++count;
        }
    }
    Search.filter.count = count;
    Search.filter.mask = 0;
    for (int j = 0; j < 4; ++j) {
        if (j >= count) {
            Search.filter.modulus[j] = 1;
            Search.filter.prime[j] = 1;
            Search.filter.mask |= 0xFFu << (8 * j);
        }
        SplitPower(Search.filter.prime[j], k, &Search.filter.power[j], &Search.filter.exponent[j]);
    }
}

}  // namespace isopow

#include "scher/tables.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <vector>

namespace isopow {

ScherTables Scher;

namespace {

// The residue tables of 16 primes exist for every type, those of 331 and
// 401 only for types 31..38.
constexpr int CommonPrimes = 16;

bool WithRoot3125(int32_t type) { return type >= 21 && type <= 38; }
bool WithLargePrimes(int32_t type) { return type >= 31 && type <= 38; }

int64_t FifthPowerMod(int64_t b, int64_t m) {
    const int64_t square = b * b % m;
    return b * (square * square % m) % m;
}

// The set of fifth powers modulo p, 0 included.
std::vector<bool> FifthPowers(int p) {
    std::vector<bool> set(static_cast<size_t>(p), false);
    for (int b = 0; b < p; ++b) set[static_cast<size_t>(FifthPowerMod(b, p))] = true;
    return set;
}

// The residues that are sums of `a` and `b` modulo p.
std::vector<bool> SumSet(const std::vector<bool>& a, const std::vector<bool>& b, int p) {
    std::vector<bool> sums(static_cast<size_t>(p), false);
    for (int u = 0; u < p; ++u) {
        if (!a[static_cast<size_t>(u)]) continue;
        for (int v = 0; v < p; ++v)
            if (b[static_cast<size_t>(v)]) sums[static_cast<size_t>((u + v) % p)] = true;
    }
    return sums;
}

// The residues a signed three-term sum cannot take modulo p in a solution
// of the type group: sums of three fifth powers that are not sums of two;
// and where the group asks for it, the nonzero fifth powers (the fourth
// term and the fifth then cannot both be prime to p). For 71 and 101 the
// nonzero fifth powers alone.
std::vector<bool> ForbiddenThreeTermSums(int p, bool lowTypes) {
    const std::vector<bool> powers = FifthPowers(p);
    const bool threeNotTwo = p == 11 || p == 31 || p == 41 || p == 61;
    const bool nonzeroPowers = p == 71 || p == 101 || (p == 41 && lowTypes);
    std::vector<bool> forbidden(static_cast<size_t>(p), false);
    if (threeNotTwo) {
        const std::vector<bool> two = SumSet(powers, powers, p);
        const std::vector<bool> three = SumSet(two, powers, p);
        for (int v = 0; v < p; ++v)
            if (three[static_cast<size_t>(v)] && !two[static_cast<size_t>(v)]) forbidden[static_cast<size_t>(v)] = true;
    }
    if (nonzeroPowers)
        for (int v = 1; v < p; ++v)
            if (powers[static_cast<size_t>(v)]) forbidden[static_cast<size_t>(v)] = true;
    return forbidden;
}

// `copies` copies of the flags of `set`, one after the other.
void FillCopies(uint8_t* table, const std::vector<bool>& set, int p, int copies) {
    for (int copy = 0; copy < copies; ++copy)
        for (int v = 0; v < p; ++v) table[copy * p + v] = set[static_cast<size_t>(v)] ? 1 : 0;
}

void BuildFilters(int32_t type) {
    uint8_t* three = Scher.threeTermBlock;
    for (int j = 0; j < ThreeTermCount; ++j) {
        const int p = ThreeTermPrimes[j];
        Scher.threeTermFilter[j] = three;
        FillCopies(three, ForbiddenThreeTermSums(p, type < 21), p, 3);
        three += 3 * p;
    }
    uint8_t* four = Scher.fourTermBlock;
    for (int i = 0; i < ScherPrimeCount; ++i) {
        const int p = ScherPrimes[i];
        Scher.fourTermFilter[i] = four;
        FillCopies(four, FifthPowers(p), p, 4);
        four += 4 * p;
    }
}

// N entries b^5 mod m, computed for b < m and repeated with period m.
int32_t* BuildResidues(int32_t m, int32_t length) {
    int32_t* table = new (std::nothrow) int32_t[static_cast<size_t>(length)];
    if (!table) return nullptr;
    const int32_t direct = std::min(m, length);
    for (int32_t b = 0; b < direct; ++b) table[b] = static_cast<int32_t>(FifthPowerMod(b, m));
    for (int32_t b = direct; b < length; ++b) table[b] = table[b - m];
    return table;
}

int32_t* BuildFifthRoots() {
    int32_t* table = new (std::nothrow) int32_t[FifthRoot3125Length];
    if (!table) return nullptr;
    std::fill(table, table + 3125, NoFifthRoot);
    for (int32_t b = 0; b < 3125; ++b) {
        const auto r = static_cast<size_t>(FifthPowerMod(b, 3125));
        if (b < table[r]) table[r] = b;
    }
    for (int32_t i = 3125; i < FifthRoot3125Length; ++i) table[i] = table[i - 3125];
    return table;
}

void Release(int32_t*& table) {
    delete[] table;
    table = nullptr;
}

}  // namespace

void ScherTables::ReleaseResidueTables() {
    for (int32_t*& table : powerResidues) Release(table);
    Release(powerResidues3125);
    Release(fifthRoot3125);
}

int32_t ScherTableLength(int32_t type) { return type >= 21 && type <= 30 ? 200000 : 100000; }

int ScherPrimeIndex(int p) {
    for (int i = 0; i < ScherPrimeCount; ++i)
        if (ScherPrimes[i] == p) return i;
    return -1;
}

void InitScher(const WorkItem& item) {
    if (item.power != 5) return;
    // Tables left by a run that did not free them are not kept twice.
    FreeScher(item);
    const int32_t type = item.variant;
    const int32_t length = ScherTableLength(type);
    for (int i = 0; i < CommonPrimes; ++i) Scher.powerResidues[i] = BuildResidues(ScherPrimes[i], length);
    BuildFilters(type);
    if (WithRoot3125(type)) {
        Scher.powerResidues3125 = BuildResidues(3125, length);
        Scher.fifthRoot3125 = BuildFifthRoots();
    }
    if (WithLargePrimes(type))
        for (int i = CommonPrimes; i < ScherPrimeCount; ++i)
            Scher.powerResidues[i] = BuildResidues(ScherPrimes[i], length);
}

void FreeScher(const WorkItem& item) {
    if (item.power == 5) Scher.ReleaseResidueTables();
}

void ScherTables::Reset() {
    ReleaseResidueTables();
    *this = ScherTables{};
}

bool ScherTablesReady(int32_t type) {
    const int primes = WithLargePrimes(type) ? ScherPrimeCount : CommonPrimes;
    for (int i = 0; i < primes; ++i)
        if (!Scher.powerResidues[i]) return false;
    if (WithRoot3125(type) && (!Scher.powerResidues3125 || !Scher.fifthRoot3125)) return false;
    for (uint8_t* filter : Scher.threeTermFilter)
        if (!filter) return false;
    return true;
}

}  // namespace isopow

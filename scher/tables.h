#pragma once
// The residue tables that every Scher routine reads: fifth powers modulo the
// filter primes and 3125, the fifth roots modulo 3125, and the byte filters
// of three- and four-term sums.
#include <cstdint>
#include "core/workqueue.h"
namespace isopow {
// The primes of the residue tables, in increasing order.
inline constexpr int ScherPrimes[] = {11,  31,  41,  61,  71,  101, 131, 151, 181,
                                      191, 211, 241, 251, 271, 281, 311, 331, 401};
inline constexpr int ScherPrimeCount = 18;
// The filters of three- and four-term sums are made for these primes.
inline constexpr int ThreeTermPrimes[] = {11, 31, 41, 61, 71, 101};
inline constexpr int ThreeTermCount = 6;

// Bytes of `copies` copies of a table modulo each of `count` primes.
constexpr int FilterBlockBytes(const int* primes, int count, int copies) {
    int total = 0;
    for (int i = 0; i < count; ++i) total += copies * primes[i];
    return total;
}

// The tables of the running Scher type; InitScher makes them, FreeScher
// releases the allocated ones.
struct ScherTables {
    // powerResidues[i] (i indexes ScherPrimes): N entries, entry b = b^5 mod
    // p (repeating with period p); null when the running type has no table
    // for that prime (331, 401 only for types 31..38).
    int32_t* powerResidues[ScherPrimeCount] = {};
    // The 3125 table (types 21..38): N entries, entry b = b^5 mod 3125.
    int32_t* powerResidues3125 = nullptr;
    // (types 21..38): 9375 entries: entry r < 3125 is the smallest b < 3125
    // with b^5 = r (mod 3125), or NoFifthRoot; entries from 3125 on repeat
    // entries 0..3124 twice.
    int32_t* fifthRoot3125 = nullptr;
    // For p = 11, 31, 41, 61, 71, 101 (index j into ThreeTermPrimes): 3p
    // bytes, a set byte = forbidden. They point into threeTermBlock.
    uint8_t* threeTermFilter[ThreeTermCount] = {};
    // For every prime of ScherPrimes (same index): 4p bytes, a set byte =
    // may be a fifth power. They point into fourTermBlock.
    uint8_t* fourTermFilter[ScherPrimeCount] = {};
    uint8_t threeTermBlock[FilterBlockBytes(ThreeTermPrimes, ThreeTermCount, 3)] = {};
    uint8_t fourTermBlock[FilterBlockBytes(ScherPrimes, ScherPrimeCount, 4)] = {};

    // Releases the residue tables and fifth roots (the filters stay).
    void ReleaseResidueTables();
    // Releases the tables and returns every field to its value at the start.
    void Reset();
};
extern ScherTables Scher;

// N of a type: 200000 for types 21..30, 100000 otherwise.
int32_t ScherTableLength(int32_t type);
// Index of prime p in ScherPrimes, or -1.
int ScherPrimeIndex(int p);
void InitScher(const WorkItem& item);
void FreeScher(const WorkItem& item);

// The entry of Scher.fifthRoot3125 of a residue that has no fifth root.
inline constexpr int32_t NoFifthRoot = 2147483647;
inline constexpr int32_t FifthRoot3125Length = 9375;
// False when a table that the routine of `type` reads is missing (its
// allocation failed): InitScher built the filters but not every residue
// table.
bool ScherTablesReady(int32_t type);
}  // namespace isopow

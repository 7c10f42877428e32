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
// PowerResidues[i] (i indexes ScherPrimes): N entries, entry b = b^5 mod p (repeating with period p);
// null when the running type has no table for that prime (331, 401 only for types 31..38).
extern int32_t* PowerResidues[ScherPrimeCount];
// The 3125 table (types 21..38): N entries, entry b = b^5 mod 3125.
extern int32_t* PowerResidues3125;
// FifthRoot3125 (types 21..38): 9375 entries: entry r < 3125 is the smallest
// b < 3125 with b^5 = r (mod 3125), or NoFifthRoot; entries from 3125 on
// repeat entries 0..3124 twice.
extern int32_t* FifthRoot3125;
// ThreeTermFilter for p = 11, 31, 41, 61, 71, 101 (index j into these six): 3p bytes, a set byte = forbidden.
inline constexpr int ThreeTermPrimes[] = {11, 31, 41, 61, 71, 101};
extern uint8_t* ThreeTermFilter[6];
// FourTermFilter for every prime of ScherPrimes (same index): 4p bytes, a set byte = may be a fifth power.
extern uint8_t* FourTermFilter[ScherPrimeCount];
// N of a type: 200000 for types 21..30, 100000 otherwise.
int32_t ScherTableLength(int32_t type);
// Index of prime p in ScherPrimes, or -1.
int ScherPrimeIndex(int p);
void InitScher(const WorkItem& item);
void FreeScher(const WorkItem& item);

// The entry of FifthRoot3125 of a residue that has no fifth root.
inline constexpr int32_t NoFifthRoot = 2147483647;
inline constexpr int32_t FifthRoot3125Length = 9375;
// False when a table that the routine of `type` reads is missing (its
// allocation failed): InitScher built the filters but not every residue
// table.
bool ScherTablesReady(int32_t type);
}  // namespace isopow

#pragma once
// The state that Resta's algorithm shares with its kernels and with the
// verification of the identities they find. The power table itself is
// Search.powers (search/state.h): entry b holds b^k in Resta.valueWords
// words, then one ResidueFlags word. The terms, position, depth and resume
// flag are those of Search; the power, error, solution count and signals
// those of Computation (core/compute.h).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace isopow {

// A modular-root table: bucket r lists, in increasing order, the bases
// b < modulus (b > 0) whose b^k leaves r; empty slots hold EmptySlot.
//
// The kernels read a compact copy instead (made by Index() once the
// buckets are filled): the full table is megabytes of mostly empty
// buckets, one cache miss per lookup, while only the buckets of bases in
// the power table are ever filled. The copy has one bit per group of
// 2^groupShift buckets, set when a bucket of the group holds a base (a few
// kilobytes, which stay in the first-level cache and turn most lookups
// away), the rank of each bit word, and the filled buckets' bases in bucket
// order.
struct RootTable {
    static constexpr uint32_t EmptySlot = 0xFFFFFFFFu;
    uint32_t modulus = 0;
    int slots = 0;
    std::vector<uint32_t> slot;  // modulus * slots entries
    const uint32_t* Bucket(uint32_t r) const { return slot.data() + static_cast<size_t>(r) * slots; }

    // The bases of bucket r in increasing order: count of them at `first`.
    struct Roots {
        const uint32_t* first;
        uint32_t count;
        const uint32_t* begin() const { return first; }
        const uint32_t* end() const { return first + count; }
    };
    [[gnu::always_inline]] Roots Find(uint32_t r) const {
        const uint32_t group = r >> groupShift;
        const GroupWord& word = groups[group >> 6];
        const uint64_t bit = uint64_t{1} << (group & 63);
        if ((word.occupied & bit) == 0) return {nullptr, 0};
        const uint32_t index = word.rank + static_cast<uint32_t>(__builtin_popcountll(word.occupied & (bit - 1)));
        uint32_t i = groupStart[index];
        const uint32_t end = groupStart[index + 1];
        while (i < end && bucketOf[i] < r) ++i;
        uint32_t j = i;
        while (j < end && bucketOf[j] == r) ++j;
        return {bases.data() + i, j - i};
    }
    // Makes the compact copy from the filled buckets.
    void Index();

private:
    struct GroupWord {
        uint64_t occupied = 0;  // bit g: a bucket of group 64 * word + g holds a base
        uint32_t rank = 0;      // occupied groups before this word
    };
    int groupShift = 0;
    std::vector<GroupWord> groups;
    std::vector<uint32_t> groupStart;  // per occupied group, its first base; then the end
    std::vector<uint32_t> bucketOf;    // the bucket of each base
    std::vector<uint32_t> bases;
};

// For every base b of the power table: b^k modulo CarriedModulus(k) and
// modulo LastTermSieveModulus(k).
struct RestaResidue {
    uint32_t carried, sieve;
};

// Where the k-th root of a value lies in the power table, from the value as
// a double: entry i covers the doubles whose bit pattern shifted right by
// `shift` is first + i, and holds the largest base whose power (as a
// double) is at most the first of them. A binary search of the table then
// starts from two neighbouring entries instead of the whole table.
struct RootGuide {
    int shift = 52;
    uint64_t first = 0;
    std::vector<uint32_t> below;

    // A value of `words` 32-bit words, least significant first, as a double.
    static double AsDouble(const uint32_t* value, int words) {
        double d = 0;
        for (int i = words - 1; i >= 0; --i) d = d * 4294967296.0 + value[i];
        return d;
    }
    static uint64_t Bits(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    }
    // The entry whose doubles hold d (the first or the last but one for a
    // d outside them), so that entries i and i + 1 bracket d's root.
    size_t Entry(double d) const {
        const uint64_t key = Bits(d) >> shift;
        const uint64_t last = below.size() - 2;
        return key <= first ? 0 : static_cast<size_t>(std::min<uint64_t>(key - first, last));
    }
};

// Everything Resta's algorithm holds for the running item beside Search.
struct RestaState {
    // The Resta type of the running item (its row of RestaTypeTable).
    int32_t type = 0;
    // Words of one power in the table (3 or 4).
    int valueWords = 0;
    // Number of entries in the power table.
    int32_t powerCount = 0;
    // Number of Search.termList values a checkpoint restored.
    int32_t resumeCount = 0;
    std::vector<RestaResidue> powerResidues;
    RootGuide rootGuide;
    // The root tables of the running power: modulo 2^k, modulo the odd
    // prime power (7^6, 5^8 or 11^5) and, for k = 6, modulo 3^6.
    RootTable rootTableTwo;
    RootTable rootTablePrime;
    RootTable rootTableThree;

    // Returns every field to its value at the start.
    void Reset() { *this = RestaState{}; }
};
extern thread_local RestaState Resta;

// Words of one power-table entry: the power, then the ResidueFlags word.
inline int RestaEntryWords() { return Resta.valueWords + 1; }

// A kernel: searches the position Search.position; sets Worker().searchError on an
// internal error.
using RestaKernel = void (*)();
// Kernel of each searching type (nullptr for the types that print a known
// identity), and type 6's kernel for four value words.
extern std::array<RestaKernel, 30> RestaKernels;
extern RestaKernel RestaKernel6Wide;

}  // namespace isopow

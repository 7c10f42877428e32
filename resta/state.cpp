/*
 * Builds the compact copy that RootTable::Find reads, and defines the per-thread Resta state and
 * the kernel pointers, which start out null.
 */
#include "resta/state.h"

namespace isopow {

thread_local RestaState Resta;

void RootTable::Index() {
    // Groups of 2^groupShift buckets, at most 32768 groups: 512 bit words.
    groupShift = 0;
    while ((static_cast<uint64_t>(modulus) >> groupShift) > 32768) ++groupShift;
    // Modulus 390625 gives shift 4 and 24415 groups; the added one covers the last bucket.
    const uint32_t groupCount = (modulus >> groupShift) + 1;
    groups.assign((groupCount + 63) / 64, GroupWord{});
    groupStart.clear();
    bucketOf.clear();
    bases.clear();
    uint32_t lastGroup = EmptySlot;
    for (uint32_t r = 0; r < modulus; ++r) {
        const uint32_t* bucket = Bucket(r);
        for (int s = 0; s < slots && bucket[s] != EmptySlot; ++s) {
            const uint32_t group = r >> groupShift;
            // Buckets come in rising order, so the n-th start pushed belongs to the n-th set bit,
            // which Find's rank arithmetic relies on.
            if (group != lastGroup) {
                groups[group >> 6].occupied |= uint64_t{1} << (group & 63);
                groupStart.push_back(static_cast<uint32_t>(bases.size()));
                lastGroup = group;
            }
            bucketOf.push_back(r);
            bases.push_back(bucket[s]);
        }
    }
    // Find reads the start after its own, for the last occupied group too.
    groupStart.push_back(static_cast<uint32_t>(bases.size()));
    uint32_t rank = 0;
    for (GroupWord& word : groups) {
        word.rank = rank;
        rank += static_cast<uint32_t>(__builtin_popcountll(word.occupied));
    }
}

std::array<RestaKernel, 30> RestaKernels = {};
RestaKernel RestaKernel6Wide = nullptr;

}  // namespace isopow

// The random choice of the games without a division: the divisibility
// test, Random::Choose against the reservoir walk it replaces, and the
// AVX2 chooser against the walk.
#include "morpion/choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "morpion/game.h"

namespace isopow::morpion {
namespace {

// Every number that the generator gives (0..32767) and every divisor up to
// the most lines there can be.
TEST(MorpionChoice, DivisorMagicTellsDivisibility) {
    for (uint32_t k = 2; k <= LineSlots; ++k) {
        const uint32_t magic = DivisorMagic(k);
        for (uint32_t r = 0; r < 32768; ++r) {
            if (Divides(r, magic) != (r % k == 0)) {
                ADD_FAILURE() << r << " by " << k;
                return;
            }
        }
    }
}

// The walk as the first player wrote it: the i-th candidate (from 1) taken
// when i is 1 or Next() % i == 0.
int Walked(Random& random, int n) {
    int chosen = n >= 1 ? 1 : 0;
    for (int i = 2; i <= n; ++i)
        if (random.Next() % i == 0) chosen = i;
    return chosen;
}

TEST(MorpionChoice, ChooseIsTheReservoirWalk) {
    for (const uint32_t seed : {1u, 3u, 4294967295u}) {
        Random fast(seed), plain(seed);
        for (int n = 0; n <= LineSlots; ++n) {
            ASSERT_EQ(fast.Choose(n), Walked(plain, n)) << seed << " " << n;
            ASSERT_EQ(fast.State(), plain.State()) << seed << " " << n;
        }
        // And from the top down again, where the low ranks win more often.
        for (int n = LineSlots; n >= 1; n -= 7) ASSERT_EQ(fast.Choose(n), Walked(plain, n)) << seed << " " << n;
        EXPECT_EQ(fast.Next(), plain.Next());
    }
}

#if defined(ISOPOW_MORPION_AVX2)
// The counts of lines from move to move: mostly a few up or down, now and
// then far more (past what the AVX2 chooser prepared for) or back to 1.
std::vector<int> Counts(uint32_t seed, int moves) {
    std::vector<int> counts;
    uint32_t s = seed;
    int n = 28;
    for (int i = 0; i < moves; ++i) {
        s = s * 1103515245u + 12345u;
        const int r = static_cast<int>((s >> 16) % 100);
        if (r < 3)
            n += 7 + r * 9;
        else if (r < 5)
            n = 1;
        else
            n += r % 9 - 4;
        n = n < 1 ? 1 : n > LineSlots ? LineSlots : n;
        counts.push_back(n);
    }
    return counts;
}

TEST(MorpionChoice, Avx2ChooserChoosesAsTheWalk) {
    if (!RandomGameWayAvailable(RandomGameWay::ListAvx2)) GTEST_SKIP() << "no AVX2 here";
    for (const uint32_t seed : {1u, 77u, 123456789u}) {
        const std::vector<int> counts = Counts(seed, 20000);
        uint32_t fastState = seed, walkState = seed;
        choice::Avx2Hits fast;
        choice::Walk walk;
        fast.Start(fastState, counts[0]);
        walk.Start(walkState, counts[0]);
        for (size_t i = 0; i < counts.size(); ++i) {
            ASSERT_EQ(fast.Next(fastState, counts[i]), walk.Next(walkState, counts[i])) << seed << " move " << i;
            ASSERT_EQ(fastState, walkState) << seed << " move " << i;
        }
    }
}
#endif

}  // namespace
}  // namespace isopow::morpion

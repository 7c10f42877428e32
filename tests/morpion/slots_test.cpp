// The slot changes of a drawing: the word-wide way (every machine) and the
// SSE2 way give the same bytes and the same bits, and the two kinds apart
// add up to the changes.
#include "morpion/slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "morpion/game.h"

namespace isopow::morpion {
namespace {

#if defined(__SSE2__)
struct Bytes {
    uint8_t b[SlotBytes];
};

// Slot bytes as a game has them: counts 0..5, some dead.
Bytes Random(uint32_t& s) {
    Bytes bytes;
    for (uint8_t& b : bytes.b) {
        s = s * 1103515245u + 12345u;
        const uint32_t r = s >> 16;
        b = static_cast<uint8_t>(r % 6 + (r % 11 == 0 ? SlotDead : 0));
    }
    return bytes;
}

#endif

TEST(MorpionSlots, WordsAndSse2Agree) {
#if defined(__SSE2__)
    uint32_t s = 5;
    for (int round = 0; round < 3000; ++round) {
        const Bytes start = Random(s);
        s = s * 1103515245u + 12345u;
        const int x = 4 + static_cast<int>((s >> 16) % 18), y = 4 + static_cast<int>((s >> 8) % 18);
        const int o = static_cast<int>(s >> 30);
        const unsigned fresh = 1u + (s >> 3) % 31, inside = (s >> 9) % 4;
        const std::array<uint16_t, 4>& around = slots::AroundAt[x * BoardSize + y];

        Bytes words = start, sse2 = start;
        const uint32_t alongWords = slots::words::DrawAlong(words.b + around[o], fresh, inside);
        const slots::sse2::Turns along = slots::sse2::DrawAlongTurns(sse2.b + around[o], fresh, inside);
        ASSERT_EQ(along.rise | along.fall, alongWords) << round;
        ASSERT_EQ(along.rise & along.fall, 0u) << round;
        ASSERT_EQ(std::memcmp(words.b, sse2.b, SlotBytes), 0) << round;
        // A rise is a slot that is 4 now and was not.
        for (int b = 0; b < 9; ++b) {
            const uint8_t was = start.b[around[o] + b], is = sse2.b[around[o] + b];
            ASSERT_EQ((along.rise >> b) & 1, was != 4 && is == 4 ? 1u : 0u) << round << " " << b;
            ASSERT_EQ((along.fall >> b) & 1, was == 4 && is != 4 ? 1u : 0u) << round << " " << b;
        }

        const Bytes drawn = sse2;
        const uint32_t aroundWords = slots::words::AddPoint(words.b, around, o);
        const slots::sse2::Turns point = slots::sse2::AddPointTurns(sse2.b, around, o);
        ASSERT_EQ(point.rise | point.fall, aroundWords) << round;
        ASSERT_EQ(std::memcmp(words.b, sse2.b, SlotBytes), 0) << round;
        for (int other = 0; other < 4; ++other) {
            for (int b = 0; b < 8; ++b) {
                const uint8_t was = drawn.b[around[other] + b], is = sse2.b[around[other] + b];
                const uint32_t bit = 1u << (8 * other + b);
                ASSERT_EQ((point.rise & bit) != 0, was != 4 && is == 4) << round << " " << other << " " << b;
                ASSERT_EQ((point.fall & bit) != 0, was == 4 && is != 4) << round << " " << other << " " << b;
                // The drawn orientation's bytes and those past the five stay.
                if (other == o || b > 4) {
                    ASSERT_EQ(was, is) << round << " " << other << " " << b;
                }
            }
        }
    }
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

}  // namespace
}  // namespace isopow::morpion

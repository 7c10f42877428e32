// The random games that a seed gives, held to a record: a seed must replay
// the same games, move for move, whatever the speed of the player.
//
// The figures below were recorded with the player of commit 4839941 (the
// legal lines walked bit by bit, Random::Next() % i for the i-th): a small
// program built against that libisopow_morpion.a ran each case exactly as
// PlayedCase() does here and printed the FNV-1a digest, the lines, the best
// game and the number that Random::Next() gave after the last game.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "morpion/game.h"

namespace isopow::morpion {
namespace {

struct ReplayCase {
    uint32_t seed;
    int games;    // played one after the other with one Random
    int opening;  // first legal lines played before each random game
    uint64_t digest;
    long lines;
    int best;
    int nextNumber;  // Random::Next() after the last game
};

constexpr ReplayCase Recorded[] = {
    {1u, 2000, 0, 0xadad19057abf1206ull, 105798, 84, 19085},
    {0u, 1000, 0, 0xe31a92306c074339ull, 52829, 78, 8751},
    {3u, 1000, 0, 0x56051bce4788c53full, 55105, 81, 31218},
    {12345u, 1000, 0, 0x20b8df2ccdbc4fb4ull, 53657, 82, 32505},
    {4294967295u, 1000, 0, 0xbb86aea10007264dull, 53147, 81, 20841},
    {7u, 500, 4, 0xd8bb91ec5e54b4e8ull, 25180, 84, 14840},
    {99u, 500, 12, 0xcf5100db12135346ull, 29676, 88, 15588},
};

// The first game of seed 1 as its .MOR bytes, in hexadecimal.
constexpr const char* FirstGameOfSeed1 =
    "0d0803110a02080d030c0b000b0e000e0800100b000b08020e0d020b0e020e07020e07010f0e01110e000f1100110a01080b020c08010b08"
    "030e09010a0b030b0a03110a001009010f0a020a0a020a0d030e0f000f0d010a0e030d0b02100d000c0d020f0b010c0e03100a02110d010e"
    "10000d0b030f0c000c08030909030d09000e0a010c08020d0a000c0a010d0702080a030c07010d0703090a020b0d000a0b01070d030a0f00"
    "1109000b0c00070b020a0801060a03090703";

struct Played {
    uint64_t digest = 14695981039346656037ull;
    long lines = 0;
    int best = 0;
    int nextNumber = 0;
    std::string firstGame;
};

Played PlayedCase(const ReplayCase& c) {
    Played p;
    const auto mix = [&p](unsigned char byte) {
        p.digest ^= byte;
        p.digest *= 1099511628211ull;
    };
    Random random(c.seed);
    Game g;
    for (int i = 0; i < c.games; ++i) {
        g.ResetBoard();
        for (int k = 0; k < c.opening; ++k) {
            int fx = -1, fy = 0, fd = 0;
            g.ForEachLegalMove([&](int x, int y, int d) {
                if (fx < 0) fx = x, fy = y, fd = d;
            });
            g.PlayLine(fx, fy, fd, true);
        }
        g.PlayRandomGame(random);
        const std::string bytes = g.SaveBytes();
        mix(static_cast<unsigned char>(g.MoveCount() & 0xff));
        mix(static_cast<unsigned char>(g.MoveCount() >> 8));
        for (unsigned char b : bytes) mix(b);
        p.lines += g.MoveCount();
        if (g.MoveCount() > p.best) p.best = g.MoveCount();
        if (i == 0) {
            static const char hex[] = "0123456789abcdef";
            for (unsigned char b : bytes) p.firstGame += {hex[b >> 4], hex[b & 15]};
        }
    }
    p.nextNumber = random.Next();
    return p;
}

// Every way of keeping the legal lines that the build and the processor
// have plays the recorded games.
TEST(MorpionReplay, SeedsReplayTheRecordedGames) {
    int ways = 0;
    for (const RandomGameWay way :
         {RandomGameWay::Fastest, RandomGameWay::ListAvx2, RandomGameWay::List, RandomGameWay::Bits}) {
        if (!RandomGameWayAvailable(way)) continue;
        ++ways;
        SetRandomGameWay(way);
        for (const ReplayCase& c : Recorded) {
            SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << ", seed " << c.seed);
            const Played p = PlayedCase(c);
            EXPECT_EQ(p.digest, c.digest);
            EXPECT_EQ(p.lines, c.lines);
            EXPECT_EQ(p.best, c.best);
            EXPECT_EQ(p.nextNumber, c.nextNumber);
            if (c.seed == 1) {
                EXPECT_EQ(p.firstGame, FirstGameOfSeed1);
            }
        }
    }
    SetRandomGameWay(RandomGameWay::Fastest);
    EXPECT_GE(ways, 2);  // the bits and the fastest at least
}

}  // namespace
}  // namespace isopow::morpion

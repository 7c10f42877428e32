// The sorted list of legal lines that PlayRandomGame keeps with SSE2,
// against a std::set.
#if defined(__SSE2__)
#include "morpion/sortedlines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "morpion/game.h"

namespace isopow::morpion {
namespace {

void ExpectSame(const SortedLines& list, const std::set<int>& set) {
    ASSERT_EQ(list.count, static_cast<int>(set.size()));
    int i = 0;
    for (const int v : set) ASSERT_EQ(list.at[i++], v) << i;
    for (; i < SortedLines::Capacity + 8; ++i) ASSERT_EQ(list.at[i], SortedLines::End) << i;
}

// Lines come and go at random, the list filling up to its capacity and
// emptying again, the lowest and highest LineIndex among them.
TEST(MorpionSortedLines, KeepsTheLinesInOrder) {
    for (const uint32_t seed : {1u, 2u, 99u}) {
        SortedLines list;
        std::set<int> set;
        uint32_t s = seed;
        const auto next = [&s](uint32_t m) {
            s = s * 1103515245u + 12345u;
            return (s >> 8) % m;
        };
        for (int step = 0; step < 20000; ++step) {
            // Phases that grow and shrink the list.
            const bool grow = (step / 500) % 2 == 0;
            const bool insert =
                set.empty() || (static_cast<int>(set.size()) < SortedLines::Capacity && next(100) < (grow ? 80u : 20u));
            if (insert) {
                int v =
                    static_cast<int>(next(4)) == 0 ? (next(2) ? 0 : LineSlots - 1) : static_cast<int>(next(LineSlots));
                while (set.count(v)) v = (v + 1) % LineSlots;
                list.Insert(v);
                set.insert(v);
            } else {
                auto it = set.begin();
                std::advance(it, next(static_cast<uint32_t>(set.size())));
                list.Remove(*it);
                set.erase(it);
            }
            ExpectSame(list, set);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace isopow::morpion
#endif

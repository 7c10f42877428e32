// The server's failure and rate tables, on times given by the test.
#include <gtest/gtest.h>

#include "net/authguard.h"

namespace isopow::test {
namespace {

using net::FailureTable;
using net::RateTable;

constexpr int64_t Second = 1000, Minute = 60 * Second;

// Fails `key` `times` times at `now`; the block the last one started.
int64_t FailTimes(FailureTable& table, uint32_t key, int times, int64_t now) {
    int64_t block = 0;
    for (int i = 0; i < times; ++i) block = table.Fail(key, now);
    return block;
}

TEST(FailureTable, TheFifthFailureWithinAMinuteBlocksForADoublingTimeUpToTenMinutes) {
    FailureTable table;
    int64_t now = 1000 * Minute;
    // Four failures, then the fifth more than a minute after the first:
    // no block; the window starts again.
    EXPECT_EQ(FailTimes(table, 7, 4, now), 0);
    now += Minute;
    EXPECT_EQ(table.Fail(7, now), 0);
    EXPECT_FALSE(table.Blocked(7, now));
    EXPECT_EQ(FailTimes(table, 7, 3, now), 0);
    // The fifth of the window: blocked for a minute, other keys not.
    EXPECT_EQ(table.Fail(7, now + 59 * Second), Minute);
    now += 59 * Second;
    EXPECT_TRUE(table.Blocked(7, now));
    EXPECT_FALSE(table.Blocked(8, now));
    // Failures while blocked are not counted.
    EXPECT_EQ(FailTimes(table, 7, 20, now + Minute - 1), 0);
    EXPECT_TRUE(table.Blocked(7, now + Minute - 1));
    EXPECT_FALSE(table.Blocked(7, now + Minute));
    // Each next block, a minute after the one before, lasts twice as long,
    // at most ten minutes.
    now += 2 * Minute;
    const int64_t lengths[] = {2 * Minute, 4 * Minute, 8 * Minute, 10 * Minute, 10 * Minute};
    for (const int64_t length : lengths) {
        SCOPED_TRACE(length);
        ASSERT_FALSE(table.Blocked(7, now));
        EXPECT_EQ(FailTimes(table, 7, 5, now), length);
        EXPECT_TRUE(table.Blocked(7, now + length - 1));
        EXPECT_FALSE(table.Blocked(7, now + length));
        now += length + Minute;
    }
    // Quiet for more than ten minutes after the block: a minute again.
    now += 9 * Minute + 1;
    EXPECT_EQ(FailTimes(table, 7, 5, now), Minute);
    // A right password after the block clears the count, not the length
    // of the next block.
    now += Minute;
    EXPECT_EQ(FailTimes(table, 7, 3, now), 0);
    table.Succeeded(7);
    EXPECT_EQ(FailTimes(table, 7, 4, now), 0);
    EXPECT_EQ(table.Fail(7, now), 2 * Minute);
}

TEST(FailureTable, KeepsAtMostItsBoundOfKeysDroppingTheOneUsedLeastRecently) {
    FailureTable table;
    EXPECT_EQ(FailTimes(table, 1, 5, 10), Minute);
    for (uint32_t key = 2; key < 2 + net::MaxGuardKeys; ++key) table.Fail(key, 100 + key);
    EXPECT_EQ(table.Size(), net::MaxGuardKeys);
    // Key 1, the oldest, was dropped for the last one; key 2 is there.
    EXPECT_FALSE(table.Blocked(1, 20));
    EXPECT_EQ(FailTimes(table, 2, 4, 200), Minute);
}

TEST(RateTable, CountsEventsPerKeyWithinTheWindowAndSaysTheFirstRefusalOnce) {
    RateTable table(3, Minute);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(table.Allowed(5, 10 + i));
        table.Count(5, 10 + i);
    }
    EXPECT_FALSE(table.Allowed(5, 20));
    EXPECT_TRUE(table.Allowed(6, 20));
    EXPECT_TRUE(table.FirstRefusal(5, 20));
    EXPECT_FALSE(table.FirstRefusal(5, 30));
    // A window from the first event: at its end the key starts afresh.
    EXPECT_FALSE(table.Allowed(5, 10 + Minute - 1));
    EXPECT_TRUE(table.Allowed(5, 10 + Minute));
    table.Count(5, 10 + Minute);
    EXPECT_TRUE(table.Allowed(5, 10 + Minute));
    for (uint32_t key = 100; key < 100 + 2 * net::MaxGuardKeys; ++key) table.Count(key, 10 + Minute);
    EXPECT_EQ(table.Size(), net::MaxGuardKeys);
}

}  // namespace
}  // namespace isopow::test

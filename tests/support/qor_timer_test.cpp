/*
 * Checks elapsed-time helpers on a manual clock that wraps at 2^32 and on the real clock, and
 * checks that random numbers rarely repeat.
 */
#include "support/qor_random.h"
#include "support/qor_timer.h"

#include <gtest/gtest.h>

#include <set>

TEST(QorTimer, ElapsedAcrossTheWrap)
{
    qor_clock::use_manual(0xffffff00u);
    uint32_t start = refresh_timer();
    EXPECT_FALSE(time_elapsed(1000, start));
    // Starting 256 ms before the wrap, the counter reads 0x100 after 512 ms, yet elapsed stays
    // 512. The 600 ms delay then brings it to 1112, past 1000.
    qor_clock::advance(0x200);  // wraps past 2^32
    EXPECT_EQ(get_elapsed_ms(start), 0x200u);
    make_delay(600);  // moves the manual clock instead of sleeping
    EXPECT_TRUE(time_elapsed(1000, start));
    qor_clock::use_real();
    EXPECT_FALSE(qor_clock::is_manual());
}

TEST(QorTimer, RealClockMoves)
{
    uint32_t start = refresh_timer();
    EXPECT_FALSE(time_elapsed(1000, start));
    make_delay(30);
    EXPECT_GE(get_elapsed_ms(start), 30u);
    EXPECT_LT(get_elapsed_ms(start), 5000u);
}

TEST(QorRandom, ValuesDiffer)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(get_rand_num64());
    EXPECT_GT(seen.size(), 60u);
    std::set<uint32_t> seen32;
    for (int i = 0; i < 64; ++i)
        seen32.insert(get_rand_num32());
    EXPECT_GT(seen32.size(), 60u);
}

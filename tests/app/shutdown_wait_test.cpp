/*
 * Runs wait_for_tracker_shutdown against a manual clock, to check that it gives up after about 29
 * seconds with the progress value rising to near 100, and that it returns as soon as the check
 * reports all closed.
 */
#include "app/shutdown_wait.h"

#include "support/qor_timer.h"

#include <gtest/gtest.h>

namespace
{
struct manual_clock
{
    manual_clock() { qor_clock::use_manual(1000); }
    ~manual_clock() { qor_clock::use_real(); }
};

TEST(ShutdownWait, SilentTrackersEndAfterTheLimitWithTheBarNearFull)
{
    manual_clock clock;
    uint32_t start = refresh_timer();
    unsigned last = 0, calls = 0;
    wait_for_tracker_shutdown(
        [&]
        {
            ++calls;
            return false;
        },
        100,
        [&](unsigned v)
        {
            EXPECT_GE(v, last);
            last = v;
        });
    EXPECT_GE(get_elapsed_ms(start), 29000u);
    EXPECT_LT(get_elapsed_ms(start), 29100u);
    EXPECT_GE(last, 99u);
    EXPECT_LE(last, 100u);
    // One check every 50 ms plus the first at time zero: 29000/50+1 = 581 calls.
    EXPECT_EQ(29000u / 50 + 1, calls);
}

TEST(ShutdownWait, StopsAsSoonAsEveryTorrentHasClosed)
{
    manual_clock clock;
    uint32_t start = refresh_timer();
    unsigned calls = 0;
    wait_for_tracker_shutdown([&] { return ++calls == 3; }, 100, [](unsigned) {});
    EXPECT_EQ(3u, calls);
    // The third check succeeds after two 50 ms waits, so exactly 100 ms pass.
    EXPECT_EQ(100u, get_elapsed_ms(start));
}
} // namespace

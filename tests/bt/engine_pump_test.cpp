// The timer's pump on a scripted engine and the manual clock: when it waits
// for sockets between steps and when it gives the tick back at once.
#include "bt/engine_pump.h"
#include "support/qor_timer.h"

#include <gtest/gtest.h>

#include <deque>

namespace
{
class EnginePump : public ::testing::Test
{
protected:
    void SetUp() override { qor_clock::use_manual(5000000); }
    void TearDown() override { qor_clock::use_real(); }

    // One tick whose steps answer `steps` in turn (QUIET once they run out);
    // every wait finds no socket ready. The number of waits.
    int tick(std::deque<engine_pump::step_result> steps)
    {
        int waits = 0;
        pump.tick(
            [&]
            {
                if (steps.empty())
                    return engine_pump::QUIET;
                engine_pump::step_result r = steps.front();
                steps.pop_front();
                return r;
            },
            [&](uint32_t) { return ++waits, false; });
        return waits;
    }

    engine_pump pump;
};
} // namespace

// A block every other tick (a round trip of two ticks) must not find a pump
// that stopped waiting: it would be read up to a tick late, and the sender's
// TCP takes that for a longer round trip.
TEST_F(EnginePump, WaitsForSocketsForASecondAfterDataLastMoved)
{
    EXPECT_EQ(tick({}), 0); // nothing has moved yet: the tick is given back
    EXPECT_EQ(tick({engine_pump::BUSY}), 1);
    for (int i = 0; i < 3; ++i)
    {
        qor_clock::advance(engine_pump::TICK_MS);
        EXPECT_EQ(tick({}), 1) << i; // a tick without data still waits
        EXPECT_TRUE(pump.flowing());
    }
    qor_clock::advance(engine_pump::FLOW_HOLD_MS);
    EXPECT_EQ(tick({}), 1); // the last wait within the second
    EXPECT_FALSE(pump.flowing());
    EXPECT_EQ(tick({}), 0);
    EXPECT_EQ(pump.next_tick_ms(true), engine_pump::REST_TICK_MS);
}

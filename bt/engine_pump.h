// The engine driven from a GUI timer: what one 25 ms tick does. An engine
// at rest is stepped once a tick and costs next to nothing. While data
// moves, the engine is stepped as long as it has work and, when it runs
// out, waits for its sockets for the rest of the tick's slot, so a block
// that arrives is read (and its replacement asked for) at once instead of
// at the next tick: a connection whose data waits in the kernel for a tick
// fills its receive window and stalls the sender, which at internet round
// trips would cost most of the link. The wait sleeps in poll, and the slot
// ends before the next tick is due, so the toolkit still handles its events
// every tick. An engine that keeps reporting work is stepped for at most
// MAX_PUMP_MS less a tick, after which a whole tick passes before the next
// pump, so the window stays usable under any load.
//
// Data counts as moving for FLOW_HOLD_MS after it last moved. At a round
// trip longer than a tick, blocks come every other tick or more seldom; a
// pump that stopped waiting in a tick without data read the next ones up to
// a tick late, and the sender's TCP, seeing its round trip grow, left its
// fast start early and took seconds to reach the link's rate.
//
// An engine at rest (nothing under way, see qor_torrent_group::at_rest) is
// ticked every REST_TICK_MS instead: each wake-up of the toolkit costs more
// than the step itself, and forty of them a second for three idle seeding
// torrents would be most of what the loader costs at rest. Nothing waits
// for that tick but a stranger dialling in, whose connection the kernel
// holds meanwhile, and the next announce, seconds away.
//
// Under a bandwidth limit the wait leaves out the peers that the slot's spent
// budget holds back and ends when the next slot can serve them (see
// qor_torrent_group::wait_for_sockets): their sockets stay ready, and a wait
// on them would make the pump step an engine that may not move a byte, again
// and again, for the whole tick.
//
// The step and the wait are the caller's: the loader's transfer controller
// and ombrix-torrent's timer emulation share this rule.
#pragma once

#include "support/qor_timer.h"

#include <cstdint>

class engine_pump
{
public:
    static constexpr uint32_t TICK_MS = 25;
    static constexpr uint32_t MAX_PUMP_MS = 250;
    // The part of a tick a flowing engine may spend waiting for its sockets:
    // all but the last millisecond, in which the toolkit handles what came
    // meanwhile. Data left in the kernel for even a few milliseconds of
    // every tick costs a connection 20 ms away half its rate.
    static constexpr uint32_t SLOT_MS = TICK_MS - 1;
    static constexpr uint32_t REST_TICK_MS = 500;
    static constexpr uint32_t FLOW_HOLD_MS = 1000;

    enum step_result
    {
        STOP, // the step failed: this tick does nothing more
        BUSY, // the step did work; another is worth making at once
        QUIET // nothing more to do until a socket is ready
    };

    // One timer tick. step() steps the engine once; wait(ms) waits up to ms
    // for one of the engine's sockets and says whether one became ready.
    // True when the engine was stepped.
    template <typename Step, typename Wait> bool tick(Step step, Wait wait)
    {
        const uint32_t start = refresh_timer();
        if (m_used_budget && get_elapsed_ms(m_last_pump) <= TICK_MS)
            return false;
        const uint32_t budget = MAX_PUMP_MS - TICK_MS;
        bool moved = false;
        m_used_budget = false;
        for (;;)
        {
            const step_result r = step();
            const uint32_t spent = get_elapsed_ms(start);
            if (r == STOP)
                break;
            if (spent >= budget)
            {
                m_used_budget = true;
                break;
            }
            if (r == BUSY)
            {
                moved = true;
                continue;
            }
            // An engine at rest waits for nothing: the next tick comes.
            if ((!moved && !m_flowing) || spent >= SLOT_MS || !wait(SLOT_MS - spent))
                break;
        }
        m_last_pump = refresh_timer();
        if (moved)
        {
            m_last_moved = m_last_pump;
            m_moved_once = true;
        }
        m_flowing = m_moved_once && get_elapsed_ms(m_last_moved) < FLOW_HOLD_MS;
        return true;
    }

    // Data moved in the last FLOW_HOLD_MS (as of the last pump).
    bool flowing() const { return m_flowing; }
    // When the next tick is due, for an engine that is at rest or not.
    uint32_t next_tick_ms(bool engine_at_rest) const { return engine_at_rest && !m_flowing ? REST_TICK_MS : TICK_MS; }

private:
    uint32_t m_last_pump = 0;
    uint32_t m_last_moved = 0;
    bool m_moved_once = false;
    bool m_used_budget = false;
    bool m_flowing = false;
};

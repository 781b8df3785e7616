/*
 * Runs the bounded tracker-shutdown wait and turns the elapsed seconds into a position on the
 * caller's progress scale.
 */
#include "app/shutdown_wait.h"

#include "support/qor_timer.h"

void wait_for_tracker_shutdown(const std::function<bool()>& begin_shutdown, unsigned range,
                               const std::function<void(unsigned)>& progress)
{
    const uint32_t start = refresh_timer();
    while (!begin_shutdown())
    {
        double seconds = get_elapsed_ms(start) * 0.001;
        if (seconds >= TRACKER_WAIT_LIMIT_S)
            break;
        // With range 100 and 14.5 s gone, 100 * 14.5 / 29 = 50; the break above keeps the value
        // below range.
        progress(static_cast<unsigned>(range * seconds / TRACKER_WAIT_LIMIT_S));
        make_delay(50);
    }
}

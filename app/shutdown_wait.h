// The wait for the transfer engine to tell its trackers that the torrents
// stop. Trackers that do not answer must not keep the loader from closing or
// a game from starting, so the wait has a fixed limit.
#pragma once

#include <functional>

const unsigned TRACKER_WAIT_LIMIT_S = 29;

// Calls begin_shutdown until it reports that every torrent has finished
// closing, or until the limit has passed; between calls it reports the
// elapsed share of the limit on a 0..range scale and sleeps 50 ms. Time is
// read through refresh_timer, so tests can move it.
void wait_for_tracker_shutdown(const std::function<bool()>& begin_shutdown, unsigned range,
                               const std::function<void(unsigned)>& progress);

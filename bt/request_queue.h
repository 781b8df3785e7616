// How many block requests we keep pending to one peer. A fixed handful
// keeps a connection busy only while a block's round trip is shorter than
// the time the peer needs to send that handful; at internet round trips it
// would leave most of the link idle. So the depth follows the peer's
// measured rate: enough requests to cover QUEUE_TIME_MS of its data, never
// fewer than MIN_PENDING_REQUESTS and never more than MAX_PENDING_REQUESTS.
// Until a rate is known (the first second of data) every block that arrives
// adds one request, so the depth doubles each round trip, as a TCP
// connection's window does at its start; a rate that stops growing, or a
// request that times out, ends that phase. Plain data, so the rule is
// tested without sockets.
#pragma once

#include <cstdint>

constexpr unsigned MIN_PENDING_REQUESTS = 5;
constexpr unsigned MAX_PENDING_REQUESTS = 400;
// Seconds of a peer's data that its pending requests cover.
constexpr uint32_t QUEUE_TIME_MS = 3000;
// A rate sample covers at least this long.
constexpr uint32_t RATE_SAMPLE_MS = 1000;

// The depth that covers QUEUE_TIME_MS at `rate` bytes per second.
unsigned request_target_for_rate(uint64_t rate);

class request_queue
{
public:
    unsigned target() const { return m_target; }
    bool in_slow_start() const { return m_slow_start; }
    // Bytes per second over the last complete sample; 0 before one.
    uint64_t rate() const { return m_rate; }

    // A block of `bytes` arrived at timer value `now`.
    void on_block(uint32_t bytes, uint32_t now);
    // One of our requests to the peer timed out: the peer cannot keep up
    // with what we ask, so the depth halves and stops growing by itself.
    void on_timeout();

private:
    unsigned m_target = MIN_PENDING_REQUESTS;
    bool m_slow_start = true;
    bool m_sampling = false;
    uint32_t m_sample_start = 0;
    uint64_t m_sample_bytes = 0;
    uint64_t m_rate = 0;
};

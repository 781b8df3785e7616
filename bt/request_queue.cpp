#include "bt/request_queue.h"

#include "bt/piece_picker.h"

#include <algorithm>

namespace
{
// A sample must beat the one before by this share for the rate to count
// as still growing.
constexpr uint64_t GROWTH_PERCENT = 110;
} // namespace

unsigned request_target_for_rate(uint64_t rate)
{
    uint64_t blocks = rate * QUEUE_TIME_MS / 1000 / BLOCK_SIZE;
    return static_cast<unsigned>(std::clamp<uint64_t>(blocks, MIN_PENDING_REQUESTS, MAX_PENDING_REQUESTS));
}

void request_queue::on_block(uint32_t bytes, uint32_t now)
{
    if (m_slow_start)
        m_target = std::min(m_target + 1, MAX_PENDING_REQUESTS);
    if (!m_sampling)
    {
        // The first block opens the sample; its bytes were on the way
        // before it, so they do not count.
        m_sampling = true;
        m_sample_start = now;
        m_sample_bytes = 0;
        return;
    }
    m_sample_bytes += bytes;
    uint32_t span = now - m_sample_start;
    if (span < RATE_SAMPLE_MS)
        return;
    uint64_t rate = m_sample_bytes * 1000 / span;
    if (m_slow_start && m_rate > 0 && rate * 100 < m_rate * GROWTH_PERCENT)
        m_slow_start = false;
    m_rate = rate;
    m_sample_start = now;
    m_sample_bytes = 0;
    if (!m_slow_start)
        m_target = request_target_for_rate(m_rate);
}

void request_queue::on_timeout()
{
    m_slow_start = false;
    m_target = std::max(m_target / 2, MIN_PENDING_REQUESTS);
}

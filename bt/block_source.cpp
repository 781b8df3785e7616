/*
 * A 20-second block log with a running byte sum, trimmed before a source's download rate is read
 * from it.
 */
#include "bt/block_source.h"

namespace
{
constexpr uint32_t LOG_WINDOW_MS = 20000;
} // namespace

void transfer_log::add(uint32_t bytes, uint32_t now)
{
    m_entries.push_back({bytes, now});
    m_bytes += bytes;
}

void transfer_log::trim(uint32_t now)
{
    // Entries are appended in time order, so stale ones can only sit at the front.
    while (!m_entries.empty() && now - m_entries.front().time > LOG_WINDOW_MS)
    {
        m_bytes -= m_entries.front().bytes;
        m_entries.pop_front();
    }
}

uint32_t block_source::update_down_rate(uint32_t now)
{
    m_down_log.trim(now);
    return m_down_rate = m_down_log.rate();
}

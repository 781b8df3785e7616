#include "bt/remote_requests.h"

#include "support/qor_random.h"

namespace
{
// Gaps are swept out once there are this many and more than live requests.
constexpr size_t SWEEP_AT_GAPS = 1024;

uint64_t mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Drawn once per process: a peer that knew how requests are hashed could
// choose ones that all land in one bucket and make every look-up a walk.
uint64_t hash_seed()
{
    static const uint64_t seed = get_rand_num64();
    return seed;
}
} // namespace

size_t remote_request_queue::key_hash::operator()(const remote_block_request& r) const
{
    return static_cast<size_t>(mix(mix((uint64_t(r.index) << 32 | r.offset) ^ seed) ^ r.length));
}

remote_request_queue::remote_request_queue() : m_index(0, key_hash{hash_seed()})
{
}

void remote_request_queue::push_back(const remote_block_request& r)
{
    key_state& k = m_index[r];
    ++k.queued;
    ++k.live;
    m_queue.push_back({r, m_next_serial++});
}

const remote_block_request* remote_request_queue::front()
{
    skip_gaps();
    return m_queue.empty() ? nullptr : &m_queue.front().r;
}

void remote_request_queue::pop_front()
{
    skip_gaps();
    if (m_queue.empty())
        return;
    ++m_work;
    auto it = m_index.find(m_queue.front().r);
    --it->second.live;
    if (--it->second.queued == 0)
        m_index.erase(it);
    m_queue.pop_front();
}

void remote_request_queue::skip_gaps()
{
    while (!m_queue.empty())
    {
        auto it = m_index.find(m_queue.front().r);
        if (is_live(m_queue.front(), it->second))
            return;
        ++m_work;
        --m_gaps;
        if (--it->second.queued == 0)
            m_index.erase(it);
        m_queue.pop_front();
    }
}

bool remote_request_queue::cancel(const remote_block_request& r)
{
    auto it = m_index.find(r);
    if (it == m_index.end() || it->second.live == 0)
        return false;
    m_gaps += it->second.live;
    it->second.live = 0;
    it->second.live_from = m_next_serial;
    if (m_gaps >= SWEEP_AT_GAPS && m_gaps > size())
        sweep();
    return true;
}

bool remote_request_queue::contains(const remote_block_request& r) const
{
    auto it = m_index.find(r);
    return it != m_index.end() && it->second.live > 0;
}

void remote_request_queue::sweep()
{
    std::deque<entry> kept;
    for (const entry& e : m_queue)
    {
        ++m_work;
        auto it = m_index.find(e.r);
        if (is_live(e, it->second))
            kept.push_back(e);
        else if (--it->second.queued == 0)
            m_index.erase(it);
    }
    m_queue.swap(kept);
    m_gaps = 0;
}

void remote_request_queue::clear()
{
    m_queue.clear();
    m_index.clear();
    m_gaps = 0;
}

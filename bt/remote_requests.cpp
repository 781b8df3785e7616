/*
 * Keeps the requests in a deque in arrival order, while an unordered map counts the live and
 * cancelled copies of each distinct request. Cancelling only changes those counts. Cancelled
 * copies leave the deque later: skip_gaps drops them when they reach the head before front or
 * pop_front reads it, and sweep rebuilds the deque once gaps reach SWEEP_AT_GAPS and outnumber the
 * live entries.
 */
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

size_t remote_request_queue::key_hash::operator()(const remote_block_request& r) const noexcept
{
    // Index and offset share one 64-bit word that is mixed with the seed, then the length is
    // folded in and mixed again, so all three fields and the per-process seed decide the bucket.
    return static_cast<size_t>(mix(mix((uint64_t(r.index) << 32 | r.offset) ^ seed) ^ r.length));
}

remote_request_queue::remote_request_queue() : m_index(0, key_hash{hash_seed()})
{
}

void remote_request_queue::push_back(const remote_block_request& r)
{
    ++m_index[r].live;
    m_queue.push_back(r);
}

const remote_block_request* remote_request_queue::front()
{
    skip_gaps();
    return m_queue.empty() ? nullptr : &m_queue.front();
}

void remote_request_queue::pop_front()
{
    skip_gaps();
    if (m_queue.empty())
        return;
    ++m_work;
    auto it = m_index.find(m_queue.front());
    // A map entry lasts as long as any copy of the request, live or gap, is still in the deque;
    // take_gap relies on finding it.
    if (--it->second.live == 0 && it->second.gaps == 0)
        m_index.erase(it);
    m_queue.pop_front();
}

bool remote_request_queue::take_gap(index_map::iterator it)
{
    if (it->second.gaps == 0)
        return false;
    --it->second.gaps;
    --m_gaps;
    if (it->second.live == 0 && it->second.gaps == 0)
        m_index.erase(it);
    return true;
}

void remote_request_queue::skip_gaps()
{
    while (!m_queue.empty() && take_gap(m_index.find(m_queue.front())))
    {
        ++m_work;
        m_queue.pop_front();
    }
}

bool remote_request_queue::cancel(const remote_block_request& r)
{
    auto it = m_index.find(r);
    if (it == m_index.end() || it->second.live == 0)
        return false;
    // Every live copy becomes a gap without touching the deque, so the cost does not grow with the
    // queue; e.g. 3 live and 0 gaps become 0 live and 3 gaps, and m_gaps grows by 3.
    it->second.gaps += it->second.live;
    m_gaps += it->second.live;
    it->second.live = 0;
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
    std::deque<remote_block_request> kept;
    for (const remote_block_request& r : m_queue)
    {
        ++m_work;
        // Each request's gaps are its oldest copies, so in queue order the first `gaps` copies met
        // are dropped and later copies are kept.
        if (!take_gap(m_index.find(r)))
            kept.push_back(r);
    }
    m_queue.swap(kept);
}

void remote_request_queue::clear()
{
    m_queue.clear();
    m_index.clear();
    m_gaps = 0;
}

// The blocks a peer asked us for, served in the order asked. A cancel names
// a request by piece, offset and length and removes every queued copy of it;
// a peer decides how many cancels it sends, so finding them must not walk
// the queue: requests are counted by what they ask for, and a cancelled one
// stays in line as a gap that serving skips. The gaps of a request are
// always its oldest copies in line (a cancel turns every copy into one, and
// copies asked for later queue behind), so a count per request tells them
// apart. Gaps are swept out once they outnumber the live requests, so a peer
// that requests and cancels without end, and never reads, cannot grow the
// line either.
//
// Plain data; work() counts the queue entries touched, so the cost of a
// flood shows in a test as a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

struct remote_block_request
{
    uint32_t index = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

class remote_request_queue
{
public:
    remote_request_queue();

    // Live requests, duplicates counted.
    size_t size() const { return m_queue.size() - m_gaps; }
    bool empty() const { return size() == 0; }

    void push_back(const remote_block_request& r);
    // The oldest live request; null when there is none.
    const remote_block_request* front();
    void pop_front();
    // Removes every queued copy of the request; false when none was queued.
    bool cancel(const remote_block_request& r);
    bool contains(const remote_block_request& r) const;
    void clear();

    // Queue entries visited so far by serving, skipping gaps and sweeping.
    uint64_t work() const { return m_work; }
    // Entries held, gaps included.
    size_t line_length() const { return m_queue.size(); }

private:
    struct key_hash
    {
        uint64_t seed;
        size_t operator()(const remote_block_request& r) const noexcept;
    };
    struct key_equal
    {
        bool operator()(const remote_block_request& a, const remote_block_request& b) const
        {
            return a.index == b.index && a.offset == b.offset && a.length == b.length;
        }
    };
    // Copies of one request in line.
    struct copies
    {
        uint32_t live = 0;
        uint32_t gaps = 0; // cancelled, all older than the live ones
    };
    using index_map = std::unordered_map<remote_block_request, copies, key_hash, key_equal>;

    // Whether the oldest copy in line of a request is a gap, which it stops
    // being; forgets the request once no copy is left.
    bool take_gap(index_map::iterator it);
    // Drops gaps at the head of the line.
    void skip_gaps();
    void sweep();

    std::deque<remote_block_request> m_queue;
    index_map m_index;
    size_t m_gaps = 0;
    uint64_t m_work = 0;
};

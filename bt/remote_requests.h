// The blocks a peer asked us for, served in the order asked. A cancel names
// a request by piece, offset and length and removes every queued copy of it;
// a peer decides how many cancels it sends, so finding them must not walk
// the queue: requests are indexed by what they ask for, and a cancelled one
// stays in line as a gap that serving skips. Gaps are swept out once they
// outnumber the live requests, so a peer that requests and cancels without
// end, and never reads, cannot grow the line either.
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
        size_t operator()(const remote_block_request& r) const;
    };
    struct key_equal
    {
        bool operator()(const remote_block_request& a, const remote_block_request& b) const
        {
            return a.index == b.index && a.offset == b.offset && a.length == b.length;
        }
    };
    struct entry
    {
        remote_block_request r;
        uint64_t serial = 0;
    };
    struct key_state
    {
        size_t queued = 0;      // entries in the line, gaps included
        size_t live = 0;        // of which not cancelled
        uint64_t live_from = 0; // entries with an older serial were cancelled
    };
    using index_map = std::unordered_map<remote_block_request, key_state, key_hash, key_equal>;

    bool is_live(const entry& e, const key_state& k) const { return e.serial >= k.live_from; }
    // Drops gaps at the head of the line.
    void skip_gaps();
    void sweep();

    std::deque<entry> m_queue;
    index_map m_index;
    size_t m_gaps = 0;
    uint64_t m_next_serial = 1;
    uint64_t m_work = 0;
};

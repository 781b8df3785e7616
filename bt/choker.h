// Whom a torrent uploads to, over plain records: the unchoke orders, the
// choice of four regular unchokes and one weighted-random optimistic unchoke,
// and leech resistance (whether to stop serving a peer that takes clearly
// more than it gives). The torrent gathers the facts, applies the plan and
// sends the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr unsigned REGULAR_UNCHOKES = 4;
constexpr uint32_t CHOKE_INTERVAL_MS = 10000;
constexpr uint32_t OPTIMISTIC_MS = 25000;

struct choke_sorter
{
    size_t peer = 0;
    double rate = 0;
    bool am_interested = false;
    double ratio = 0;
};

// Negative when a comes first.
int unchoke_sorter(const choke_sorter& a, const choke_sorter& b);
int opt_unchoke_sorter(const choke_sorter& a, const choke_sorter& b);

// up / downloaded: 0 when up is 0, 1000 when nothing was downloaded, and 1000
// for a complete torrent whenever the quotient exceeds 1.
double get_updown_ratio(uint64_t up, uint64_t downloaded, bool complete);
// We uploaded less than we received.
bool indebted(double ratio);

// What the choking pass knows of one peer.
struct choke_facts
{
    bool peer_interested = false;
    bool missing_pieces = false;
    bool snubbed = false;
    bool am_interested = false;
    uint32_t up_rate = 0;
    uint32_t down_rate = 0;
    uint64_t ul_paid = 0;
    uint64_t ul_free = 0;
    uint64_t downloaded = 0;
    bool optimistic = false; // holds an optimistic slot that has not expired
};

struct choke_plan
{
    std::vector<bool> regular; // one flag per peer
    // A peer newly drawn for the optimistic slot; -1 when none.
    long new_optimistic = -1;
};

// Regular unchokes and, when the optimistic slot is free (or nobody would be
// unchoked), a new optimistic draw using `random`.
choke_plan plan_unchokes(const std::vector<choke_facts>& peers, bool complete, uint32_t random);

// Position 0 .. n-1 for random, weighted 3(n-1), 3(n-1)-2, ... n-1.
size_t draw_optimistic_position(size_t n, uint32_t random);

// What leech resistance looks at, for one peer about to be served a block.
struct leech_facts
{
    bool complete = false;
    uint64_t torrent_uploaded = 0;
    uint64_t torrent_downloaded = 0;
    bool optimistic = false;
    bool am_interested = false;
    uint64_t ul_paid = 0;
    uint64_t ul_free = 0;
    uint64_t downloaded = 0;
    // Blocks in the 20-second logs.
    size_t down_entries = 0;
    size_t paid_entries = 0;
    size_t free_entries = 0;
    uint32_t piece_length = 0;
    uint32_t up_rate = 0; // ours to the peer
    uint32_t down_rate_before_opt = 0;
};

// True: stop serving the peer for now. over_ratio: the torrent uploaded more
// than it downloaded.
bool is_leecher(const leech_facts& f, bool& over_ratio);

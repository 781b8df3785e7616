// What a tracker's announce answer yields: a failure text, the interval and
// the peers, from either the compact or the dictionary form of the peer list.
// Filled by bencode::tracker_response_parse.
#pragma once

#include "bt/bencode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct tracker_peer_info
{
    std::string peer_id; // 20 bytes in the dictionary form, empty when compact
    std::string ip;      // dotted decimal
    uint32_t port = 0;
};

struct tracker_response
{
    std::string failure_reason;
    uint32_t interval = 0; // seconds, never below 10; left alone when absent
    std::vector<tracker_peer_info> peers;
    // Set by the caller before parsing: peers listed beyond this many are
    // checked but not kept, so a huge list costs no memory.
    size_t max_peers = SIZE_MAX;
};

// Appends the peers of a compact list (4 address bytes and 2 port bytes
// each) up to resp.max_peers; len must be a multiple of 6.
void append_compact_peers(const unsigned char* bytes, size_t len, tracker_response& resp);
// The same for IPv6: 16 address bytes and 2 port bytes each; len must be a
// multiple of 18.
void append_compact_peers6(const unsigned char* bytes, size_t len, tracker_response& resp);
// A tracker's interval as this client obeys it.
uint32_t tracker_interval_at_least_minimum(uint32_t interval);

// What a tracker's announce answer yields: a failure text, the interval and
// the peers, from the compact lists of either family ("peers", "peers6") or
// the dictionary form of the peer list.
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
    std::string ip;      // dotted IPv4, or IPv6 in its plain form ("::1"); see net_names.h
    uint32_t port = 0;
};

// Compact peer lists: 4 address bytes (IPv4) or 16 (IPv6), then the port,
// all big-endian. Appends to out until it holds max_peers; false when the
// length is not a whole number of entries.
constexpr size_t COMPACT_PEER_BYTES = 6;
constexpr size_t COMPACT_PEER6_BYTES = 18;
bool parse_compact_peers(const std::string& bytes, bool ipv6, size_t max_peers, std::vector<tracker_peer_info>& out);
// The same over raw bytes: reads the whole entries (anything after the last
// one is left) and returns how many bytes they took.
size_t append_compact_peers(const unsigned char* bytes, size_t len, bool ipv6, size_t max_peers,
                            std::vector<tracker_peer_info>& out);

struct tracker_response
{
    std::string failure_reason;
    uint32_t interval = 0; // seconds, never below 10; left alone when absent
    std::vector<tracker_peer_info> peers;
    // Set by the caller before parsing: peers listed beyond this many are
    // checked but not kept, so a huge list costs no memory.
    size_t max_peers = SIZE_MAX;
};

// A tracker's interval as this client obeys it.
uint32_t tracker_interval_at_least_minimum(uint32_t interval);

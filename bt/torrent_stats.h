// What the engine's owner sees of a torrent and of the whole group: the
// records the transfers window and the progress dialogs show, and the status
// codes they colour by.
#pragma once

#include "bt/piece_picker.h"

#include <cstdint>
#include <string>
#include <vector>

// Owners test single bits: only 32, 36 and 40 have bit 0x20, only 16 and 24
// have bit 0x10.
enum status_code
{
    SC_FINISHED = 16,
    SC_SEEDING = 24,
    SC_WAITING = 32,
    SC_RECEIVING_NO_INCOMING = 36,
    SC_RECEIVING = 40,
    SC_CLOSED = 64,
    SC_CLOSING = 65,
    SC_ERROR = 128,
    SC_QUEUED = 256
};

// The text shown for a status when the torrent sets none of its own.
const char* status_code_text(status_code code);

struct torrent_group_stats
{
    uint32_t up_rate = 0; // bytes in the last second
    uint32_t down_rate = 0;
    uint32_t auto_up_limit = 0; // measured upload rate, bytes per second; 0 until measured
};

// One row of the peer list: a connected peer, or a web seed in use (which
// uploads nothing and is never unchoked or interested in our pieces).
struct peer_row
{
    std::string ip;
    bool incoming = false;
    std::string client;
    uint32_t piece_count = 0;
    std::vector<uint8_t> bitfield;
    uint32_t down_rate = 0;
    uint64_t downloaded = 0;
    uint32_t up_rate = 0;
    uint64_t ul_paid = 0;
    uint64_t ul_free = 0;
    bool peer_interested = false;
    bool peer_unchoked = false; // it unchokes us
    bool am_interested = false;
    bool am_unchoking = false;
    bool optimistic = false;
    bool snubbed = false;
};

struct torrent_stats
{
    uint32_t total_pieces = 0;
    uint32_t piece_length = 0;
    uint32_t pieces_have = 0;
    double distributed_copies = 0;
    std::vector<uint8_t> have_bits;
    int hash_fails = 0;
    uint32_t pieces_got = 0;
    uint64_t downloaded = 0; // all-time totals
    uint64_t uploaded = 0;
    double ratio = 0;
    bool leech_resistance = true;
    uint32_t up_rate = 0;
    uint32_t down_rate = 0;
    uint32_t avg_up_rate = 0;
    uint32_t avg_down_rate = 0;
    uint32_t upload_slots = 5;
    int eta = -1; // seconds; -1 while nothing arrives
    uint32_t seconds_open = 0;
    uint64_t bytes_left = 0;
    uint64_t total_bytes = 0;
    int seeds = 0;
    int leechers = 0;
    uint32_t max_peers = 50;
    int next_announce = 0; // seconds
    piece_priority_strategy strategy = PRIORITY_RAREST_FIRST;
    std::string status_text;
    status_code status = SC_QUEUED;
    bool tracker_error = false;
    std::string announce;
    // The connected peers, then the web seeds in use.
    std::vector<peer_row> peers;
};

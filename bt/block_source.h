// A source of blocks as a torrent's downloading side sees it: a wire peer
// (torrent_peer) or a web seed (web_seed). The picker asks a source for
// blocks and withdraws them through request_block and cancel_block, learns
// what it offers from its bitfield, and blames it when data it sent failed a
// hash check; each kind turns these into its own traffic (request and cancel
// messages, HTTP range requests). The state the picker and the request
// time-outs keep for every source lives here, so both kinds take one path.
#pragma once

#include "bt/piece_layout.h"
#include "bt/request_queue.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Bytes per second of bytes moved over the 20-second window.
inline uint32_t window_rate(uint64_t bytes)
{
    return static_cast<uint32_t>(double(bytes) * 0.05 + 0.5);
}

// Blocks moved in the last 20 seconds, one entry per block, with a running
// sum so a rate costs nothing to ask.
class transfer_log
{
public:
    void add(uint32_t bytes, uint32_t now);
    // Drops entries older than 20 seconds.
    void trim(uint32_t now);
    size_t entries() const { return m_entries.size(); }
    uint64_t bytes() const { return m_bytes; }
    uint32_t rate() const { return window_rate(m_bytes); }

private:
    struct entry
    {
        uint32_t bytes;
        uint32_t time;
    };
    std::deque<entry> m_entries;
    uint64_t m_bytes = 0;
};

class block_source
{
public:
    virtual ~block_source() = default;

    bool has_piece(uint32_t piece) const
    {
        return piece / 8 < m_bitfield.size() && get_piece_val(m_bitfield.data(), piece);
    }
    // Asks it for a block, or withdraws a request not yet answered.
    virtual void request_block(uint32_t piece, uint32_t offset, uint32_t length) = 0;
    virtual void cancel_block(uint32_t piece, uint32_t offset, uint32_t length) = 0;
    // Data it sent failed a piece's hash check: it is not used again (a web
    // seed only after its own data failed a few times; see web_seed).
    virtual void blame() = 0;
    // What a blame goes by: a peer's address, since whoever sent bad data
    // can come back at will under another port and peer id; a web seed's
    // own name.
    virtual const std::string& blame_key() const = 0;

    // Sets m_down_rate from the download log, trimmed first.
    uint32_t update_down_rate(uint32_t now);

    std::string m_ip;      // the address shown (a web seed: its host)
    std::string m_peer_id; // the key its block requests are filed under
    std::string m_client;
    bool m_is_local = false; // private address, exempt from the bandwidth limits

    // One bit per piece, most significant first: what it offers.
    std::vector<uint8_t> m_bitfield;
    uint32_t m_piece_count = 0;

    bool m_peer_unchoked = false; // it answers our requests
    bool m_am_interested = false;

    bool m_snubbed = false;
    uint32_t m_timeouts = 0; // requests to it that timed out
    uint32_t m_last_timeout = 0;
    uint32_t m_last_block = 0;
    unsigned m_pending_requests = 0;
    // How many requests it may have pending, from its rate.
    request_queue m_queue;
    // Pieces it sent blocks of that passed the hash check: a piece that has
    // to come from one source comes from one of these when it can.
    uint32_t m_pieces_verified = 0;

    uint64_t m_downloaded = 0;
    transfer_log m_down_log;
    uint32_t m_down_rate = 0;
};

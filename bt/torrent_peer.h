// One connected peer of a torrent, as the connection, transport, picker and
// choker share it; the outgoing connection under way; the incoming connection
// the group accepted but has not yet handed to a torrent. Also the 20-second
// transfer logs behind the rates and leech resistance, and the names of the
// peers' client programs.
#pragma once

#include "bt/remote_requests.h"
#include "bt/request_queue.h"
#include "net/qor_client.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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

private:
    struct entry
    {
        uint32_t bytes;
        uint32_t time;
    };
    std::deque<entry> m_entries;
    uint64_t m_bytes = 0;
};

// The peer's requests we keep queued at most. Real clients queue deep
// pipelines (thousands of requests in one burst), and a queued request costs
// a few bytes: blocks are read from disk only as the socket drains. A peer
// that asks for more is choked, which tells it to ask again.
constexpr size_t MAX_QUEUED_REQUESTS = 8192;

struct torrent_peer
{
    torrent_peer() = default;
    ~torrent_peer();
    torrent_peer(const torrent_peer&) = delete;
    torrent_peer& operator=(const torrent_peer&) = delete;

    // Sets m_client from the peer id.
    void get_client_version();
    // Bytes per second over the 20-second window; stored in m_up_rate or
    // m_down_rate. Callers trim the logs first.
    uint32_t get_xfer_rate(bool upload);
    void trim_logs(uint32_t now);
    void close_socket();

    std::string m_ip;
    bool m_is_local = false; // private address, exempt from the bandwidth limits
    // Stands for a web seed (web_seed.h): it has no socket of its own, and
    // only its requests and cancels mean anything to it.
    bool m_web_seed = false;
    std::string m_peer_id;
    std::string m_client;
    uint32_t m_port = 0;

    bool m_incoming = false;
    bool m_disconnect = false;
    std::string m_reason;

    int m_sock = -1; // owned: closed with the peer

    bool m_peer_unchoked = false;
    bool m_peer_interested = false;
    bool m_am_unchoking = false;
    uint32_t m_unchoke_time = 0;
    bool m_am_interested = false;

    uint64_t m_ul_paid = 0;
    uint64_t m_ul_free = 0;
    uint64_t m_downloaded = 0;
    transfer_log m_paid_log;
    transfer_log m_free_log;
    transfer_log m_down_log;
    uint32_t m_up_rate = 0;
    uint32_t m_down_rate = 0;
    uint32_t m_best_down_rate = 0;
    uint32_t m_down_rate_before_opt = 0;
    bool m_optimistic = false;

    std::vector<uint8_t> m_bitfield;
    uint32_t m_piece_count = 0;
    uint32_t m_have_count = 0;

    bool m_snubbed = false;
    uint32_t m_timeouts = 0;
    // Pieces this peer helped complete that passed the hash check, minus a
    // penalty for each one that failed (see judge_contributors).
    int32_t m_trust = 0;
    uint32_t m_last_timeout = 0;

    uint32_t m_last_send = 0;
    uint32_t m_last_recv = 0; // from the connect until a length prefix arrives
    uint32_t m_last_block = 0;
    uint32_t m_connected_at = 0;
    // The back-off before the dial that made this connection (see
    // torrent_pending_peer); a connection that does not last grows it.
    uint32_t m_redial_backoff_ms = 0;

    std::string m_send_buf;
    std::string m_hold_buf;
    remote_request_queue m_requests;
    // The leech test held its requests back at the last sending pass.
    bool m_uploads_held = false;
    // Requests it sent us, and its cancels that found no request queued.
    uint64_t m_requests_seen = 0;
    uint64_t m_stray_cancels = 0;

    // Bytes the last receive took beyond the message being read.
    std::string m_read_ahead;
    size_t m_read_ahead_at = 0;
    std::string m_msg;
    uint32_t m_prefix_left = 4;
    uint8_t m_prefix[4] = {0, 0, 0, 0};
    uint32_t m_payload_left = 0;

    bool m_hs_received = false;
    bool m_hs_sent = false;
    bool m_setup_done = false;

    unsigned m_pending_requests = 0;
    // How many requests it may have pending, from its rate.
    request_queue m_queue;
    uint32_t m_total_pieces = 0;
};

// "192.168." and "10." addresses.
bool is_local_address(const std::string& ip);

struct torrent_pending_peer
{
    enum
    {
        WAITING = 0,
        CONNECTING = 1,
        REMOVE = 2
    };
    int state = WAITING;
    qor_client client;
    std::unique_ptr<torrent_peer> peer;
    uint32_t start = 0;
    std::string address_key; // peer_address_key of the address dialled
    // A failed or dropped peer is dialled again after a back-off: the wait
    // before this dial (0 for an address the tracker named) and since when.
    uint32_t backoff_ms = 0;
    uint32_t backoff_start = 0;
    bool due(uint32_t now) const { return now - backoff_start >= backoff_ms; }
};

// "ip:port", the key under which a torrent knows which addresses it has.
std::string peer_address_key(const std::string& ip, unsigned port);

// A connection accepted by the torrent group, until its handshake names a
// torrent and a new peer id.
struct incoming_peer
{
    incoming_peer() = default;
    ~incoming_peer();
    incoming_peer(incoming_peer&& other) noexcept;
    incoming_peer& operator=(incoming_peer&& other) noexcept;
    incoming_peer(const incoming_peer&) = delete;
    incoming_peer& operator=(const incoming_peer&) = delete;

    bool found = false;
    size_t torrent = 0;
    std::string ip;
    uint32_t port = 0;
    int sock = -1; // owned until handed to a torrent
    uint32_t accepted = 0;
    bool replied = false;
    std::string out;
    std::string in;
    bool drop = false;
    std::string reason = "(no reason)";
    bool done = false;
};

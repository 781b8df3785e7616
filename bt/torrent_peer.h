// One connected peer of a torrent, as the connection, transport, picker and
// choker share it; the outgoing connection under way; the incoming connection
// the group accepted but has not yet handed to a torrent. Also the names of
// the peers' client programs.
#pragma once

#include "bt/block_source.h"
#include "bt/mse_handshake.h"
#include "bt/remote_requests.h"
#include "net/qor_client.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// The peer's requests we keep queued at most. Real clients queue deep
// pipelines (thousands of requests in one burst), and a queued request costs
// a few bytes: blocks are read from disk only as the socket drains. A peer
// that asks for more is choked, which tells it to ask again.
constexpr size_t MAX_QUEUED_REQUESTS = 8192;

// The source fields it shares with a web seed (m_ip, m_peer_id, m_client,
// the bitfield, the request and time-out state, the download totals) are
// block_source's.
struct torrent_peer : block_source
{
    torrent_peer() = default;
    ~torrent_peer() override;
    torrent_peer(const torrent_peer&) = delete;
    torrent_peer& operator=(const torrent_peer&) = delete;

    // Request and cancel messages, queued like every other message.
    void request_block(uint32_t piece, uint32_t offset, uint32_t length) override;
    void cancel_block(uint32_t piece, uint32_t offset, uint32_t length) override;
    // Marks it for disconnection; the torrent bans its address.
    void blame() override;
    const std::string& blame_key() const override { return m_ip; }

    // Marks it for disconnection at the end of the step; the first reason
    // is the one worth reporting.
    void drop(const std::string& reason);
    // Appends a message body with its length prefix: to the send buffer, or
    // until our bitfield has gone out, to the held messages.
    void queue_message(const std::string& body);

    // Sets m_client from the peer id.
    void get_client_version();
    // Bytes per second over the 20-second window; stored in m_up_rate or
    // m_down_rate. Callers trim the logs first.
    uint32_t get_xfer_rate(bool upload);
    void trim_logs(uint32_t now);
    void close_socket();

    uint32_t m_port = 0;

    bool m_incoming = false;
    bool m_disconnect = false;
    std::string m_reason;

    int m_sock = -1; // owned: closed with the peer

    bool m_peer_interested = false;
    bool m_am_unchoking = false;
    uint32_t m_unchoke_time = 0;

    uint64_t m_ul_paid = 0;
    uint64_t m_ul_free = 0;
    transfer_log m_paid_log;
    transfer_log m_free_log;
    uint32_t m_up_rate = 0;
    uint32_t m_best_down_rate = 0;
    uint32_t m_down_rate_before_opt = 0;
    bool m_optimistic = false;

    uint32_t m_have_count = 0;

    uint32_t m_last_send = 0;
    uint32_t m_last_recv = 0; // from the connect until a length prefix arrives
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

    // The extension protocol: offered in the peer's handshake; the peer's
    // ids for the extensions it speaks (0: not spoken), from its extension
    // handshake, with the port it listens on.
    bool m_extensions = false;
    bool m_ext_handshake_received = false;
    uint8_t m_ut_metadata = 0;
    uint8_t m_ut_pex = 0;
    uint32_t m_listen_port = 0;
    // Peer exchange: when we last sent and took a message, and the
    // addresses the peer has from us (6 bytes each, sorted).
    uint32_t m_pex_sent_time = 0;
    bool m_pex_sent_any = false;
    uint32_t m_pex_recv_time = 0;
    bool m_pex_recv_any = false;
    std::vector<std::string> m_pex_told;
    uint64_t m_pex_version = 0; // of the torrent's peer set when last looked at

    uint32_t m_total_pieces = 0;

    // The RC4 streams of an encrypted connection (null for plain bytes), and
    // how many leading bytes of m_send_buf are already encrypted. Plain
    // bytes that arrived with the handshake wait in m_read_ahead.
    std::unique_ptr<peer_cipher> m_cipher;
    size_t m_send_ciphered = 0;
    // The connection began with the encrypted handshake; a dialled one that
    // fails before the peer's handshake is dialled again the other way
    // unless m_other_way_tried.
    bool m_encrypted = false;
    bool m_other_way_tried = false;
};

// "192.168." and "10." addresses.
bool is_local_address(const std::string& ip);

struct torrent_pending_peer
{
    enum
    {
        WAITING = 0,
        CONNECTING = 1,
        REMOVE = 2,
        ENCRYPTING = 3 // connected, in the encrypted handshake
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
    // This dial begins with the encrypted handshake; the other way was
    // tried already.
    bool encrypted = false;
    bool other_way_tried = false;
    std::unique_ptr<mse_handshake> mse;
    std::string mse_out; // handshake bytes still to send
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
    std::string out; // ready for the wire (encrypted where the connection is)
    std::string in;  // plain bytes: the BitTorrent handshake and what follows
    bool drop = false;
    std::string reason = "(no reason)";
    bool done = false;
    // A caller that began with the encrypted handshake: the handshake while
    // it runs, then the connection's ciphers (null for plain bytes).
    std::unique_ptr<mse_handshake> mse;
    std::unique_ptr<peer_cipher> cipher;
    bool encrypted = false;
    std::string proven_hash; // the info hash the encrypted handshake proved
};

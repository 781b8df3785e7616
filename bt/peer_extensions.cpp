// qor_torrent's side of the extension protocol: our extension handshake, the
// info dictionary served to peers that ask for it (peers started from a
// magnet link need it before anything else), and peer exchange: every
// minute at most, each peer that speaks it is told which peers we are
// connected to, and what a peer tells us is dialled like an address from the
// tracker, under the same caps, duplicate and ban rules. A private torrent
// exchanges no peers: its tracker alone says who is in the swarm.
#include "bt/qor_torrent.h"

#include "bt/extension_wire.h"
#include "support/qor_timer.h"

#include <algorithm>

namespace
{
constexpr uint32_t PEX_INTERVAL_MS = 60000;
// Peers' clocks and steps jitter; a message a little early is still taken,
// one in a flood is not.
constexpr uint32_t PEX_MIN_RECEIVE_GAP_MS = 45000;
// A peer that does not read what it asked for gets refusals, not more
// metadata in its send buffer.
constexpr size_t MAX_METADATA_BACKLOG = 64 * 1024;
} // namespace

void qor_torrent::queue_ext_handshake(torrent_peer* p)
{
    const std::string body =
        make_ext_handshake(!m_private, static_cast<uint32_t>(m_info_bytes.size()), m_listen_port, m_user_agent);
    p->m_send_buf += uint2bige32(static_cast<uint32_t>(body.size()));
    p->m_send_buf += body;
}

void qor_torrent::on_extended(torrent_peer* p, const peer_message& m)
{
    // A peer that did not offer the protocol in its handshake has no ids
    // of ours to use.
    if (!p->m_extensions)
        return;
    switch (m.ext_id)
    {
    case EXT_HANDSHAKE_ID:
        on_ext_handshake(p, m.data, m.data_len);
        return;
    case OUR_UT_METADATA_ID:
        on_metadata_message(p, m.data, m.data_len);
        return;
    case OUR_UT_PEX_ID:
        on_pex_message(p, m.data, m.data_len);
        return;
    default:
        return;
    }
}

void qor_torrent::on_ext_handshake(torrent_peer* p, const uint8_t* data, size_t len)
{
    ext_handshake hs;
    std::string reason;
    if (!parse_ext_handshake(data, len, hs, reason))
    {
        drop_peer(p, reason);
        return;
    }
    // A later handshake may change the ids; the listening port counts once.
    p->m_ut_metadata = hs.ut_metadata;
    p->m_ut_pex = hs.ut_pex;
    if (!p->m_ext_handshake_received && p->m_incoming && hs.listen_port != 0 && hs.listen_port != p->m_port)
    {
        // Known under the address it listens on too, so peer exchange does
        // not have us dial a peer we already have.
        p->m_listen_port = hs.listen_port;
        ++m_addresses[peer_address_key(p->m_ip, p->m_listen_port)];
    }
    p->m_ext_handshake_received = true;
    ++m_peer_set_version;
}

void qor_torrent::on_metadata_message(torrent_peer* p, const uint8_t* data, size_t len)
{
    metadata_message msg;
    std::string reason;
    if (!parse_metadata_message(data, len, msg, reason))
    {
        drop_peer(p, reason);
        return;
    }
    // Data and refusals answer requests that a torrent with its metadata
    // never makes.
    if (msg.type != METADATA_REQUEST || p->m_ut_metadata == 0)
        return;
    const bool have = msg.piece < metadata_piece_count(static_cast<uint32_t>(m_info_bytes.size()));
    if (!have || p->m_send_buf.size() > MAX_METADATA_BACKLOG)
        queue_msg(p, make_metadata_reject(p->m_ut_metadata, msg.piece));
    else
        queue_msg(p, make_metadata_data(p->m_ut_metadata, msg.piece, m_info_bytes));
}

void qor_torrent::on_pex_message(torrent_peer* p, const uint8_t* data, size_t len)
{
    if (m_private)
        return;
    const uint32_t now = refresh_timer();
    if (p->m_pex_recv_any && !time_elapsed(PEX_MIN_RECEIVE_GAP_MS, p->m_pex_recv_time))
        return;
    std::vector<tracker_peer_info> added;
    std::string reason;
    if (!parse_pex_message(data, len, added, reason))
    {
        drop_peer(p, reason);
        return;
    }
    p->m_pex_recv_any = true;
    p->m_pex_recv_time = now;
    for (const tracker_peer_info& peer : added)
    {
        if (m_peers.size() >= MAX_PEERS)
            break;
        connect_peer(&peer);
    }
}

std::vector<std::string> qor_torrent::pex_addresses(const torrent_peer* to) const
{
    std::vector<std::string> out;
    for (const auto& ptr : m_peers)
    {
        const torrent_peer* q = ptr.get();
        if (q == to || q->m_disconnect || !q->m_hs_received)
            continue;
        // An incoming peer is reachable only on the port it listens on.
        const uint32_t port = q->m_incoming ? q->m_listen_port : q->m_port;
        std::string six = port != 0 ? compact_address(q->m_ip, port) : std::string();
        if (!six.empty())
            out.push_back(std::move(six));
        if (out.size() >= MAX_PEX_ADDED)
            break;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void qor_torrent::send_pex(torrent_peer* p, uint32_t now)
{
    if (m_private || p->m_ut_pex == 0 || !p->m_setup_done || p->m_pex_version == m_peer_set_version)
        return;
    if (p->m_pex_sent_any && !time_elapsed(PEX_INTERVAL_MS, p->m_pex_sent_time))
        return;
    p->m_pex_version = m_peer_set_version;
    std::vector<std::string> now_known = pex_addresses(p);
    std::vector<std::string> added;
    std::vector<std::string> dropped;
    std::set_difference(now_known.begin(), now_known.end(), p->m_pex_told.begin(), p->m_pex_told.end(),
                        std::back_inserter(added));
    std::set_difference(p->m_pex_told.begin(), p->m_pex_told.end(), now_known.begin(), now_known.end(),
                        std::back_inserter(dropped));
    if (dropped.size() > MAX_PEX_ADDED)
        dropped.resize(MAX_PEX_ADDED);
    // Nothing new is not worth a message, and does not use up the minute.
    if (added.empty() && dropped.empty())
        return;
    queue_msg(p, make_pex_message(p->m_ut_pex, added, dropped));
    add_to_connect_log("Peer exchange to " + p->m_ip + ": " + std::to_string(added.size()) + " added, " +
                       std::to_string(dropped.size()) + " dropped");
    p->m_pex_told = std::move(now_known);
    p->m_pex_sent_any = true;
    p->m_pex_sent_time = now;
}

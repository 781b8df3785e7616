// qor_torrent's peer connections: outgoing connects, taking over incoming
// connections from the group, the handshake checks, peer maintenance
// (time-outs, keep-alives, snubbing, removal) and the connection log.
#include "bt/qor_torrent.h"

#include "bt/peer_wire.h"
#include "net/net_names.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr unsigned MAX_CONNECTING = 8;
constexpr uint32_t CONNECT_SPACING_MS = 1000;
constexpr uint32_t CONNECT_TIMEOUT_MS = 20000;
constexpr uint32_t PEER_TIMEOUT_MS = 150000;
constexpr uint32_t KEEPALIVE_MS = 120000;
constexpr uint32_t SNUB_MS_PER_TIMEOUT = 10000;
constexpr size_t MAX_HOST_NAME = 253;
// A peer that fails or drops is dialled again after 30 s, then after twice
// as long each time, up to 10 minutes: one that restarted is back long
// before the next announce, and an address that is gone costs a dial every
// 10 minutes while the pending list keeps it. A connection that lasted a
// minute starts the next back-off afresh.
constexpr uint32_t FIRST_REDIAL_MS = 30000;
constexpr uint32_t MAX_REDIAL_MS = 600000;
constexpr uint32_t REDIAL_RESET_MS = 60000;

uint32_t next_backoff(uint32_t previous)
{
    return previous == 0 ? FIRST_REDIAL_MS : std::min(previous * 2, MAX_REDIAL_MS);
}

// Drops after which another dial would end the same way.
bool worth_redialling(const std::string& reason)
{
    return reason != "Self connect" && reason != "Peer ID duplicate" && reason != "unwanted seeder";
}
} // namespace

void qor_torrent::drop_peer(torrent_peer* p, const std::string& reason)
{
    p->drop(reason);
}

std::string qor_torrent::create_handshake() const
{
    return make_handshake(m_info_hash, m_peer_id);
}

bool qor_torrent::connect_peer(const tracker_peer_info* p)
{
    // No host name is that long; the tracker is not to fill our memory.
    if (p->ip.size() > MAX_HOST_NAME || p->peer_id == m_peer_id || !is_ip_port_new(p->ip, p->port) || is_banned(p->ip))
        return true;
    // Trackers list the announcing client itself. Dialling our own listening
    // address would only end in "Self connect", and it would cost the one
    // connect a second allows, so the first real peer waits a second longer.
    if (p->port == m_listen_port && net_is_interface_address(p->ip))
        return true;
    if (m_pending.size() >= MAX_PENDING_PEERS)
        drop_oldest_waiting_peer();
    if (m_pending.size() >= MAX_PENDING_PEERS)
        return true;
    auto pending = std::make_unique<torrent_pending_peer>();
    pending->address_key = peer_address_key(p->ip, p->port);
    ++m_addresses[pending->address_key];
    pending->peer = std::make_unique<torrent_peer>();
    torrent_peer& peer = *pending->peer;
    peer.m_ip = p->ip;
    peer.m_port = p->port;
    peer.m_peer_id = p->peer_id;
    peer.m_is_local = is_local_address(p->ip);
    pending->encrypted = m_encryption != ENCRYPTION_ALLOW;
    m_pending.push_back(std::move(pending));
    return true;
}

bool qor_torrent::is_ip_port_new(const std::string& ip, unsigned port) const
{
    return m_addresses.find(peer_address_key(ip, port)) == m_addresses.end();
}

void qor_torrent::forget_address(const std::string& key)
{
    auto it = m_addresses.find(key);
    if (it != m_addresses.end() && --it->second == 0)
        m_addresses.erase(it);
}

// Addresses the tracker named longest ago are the likeliest to be gone.
void qor_torrent::drop_oldest_waiting_peer()
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
    {
        if ((*it)->state == torrent_pending_peer::WAITING)
        {
            forget_address((*it)->address_key);
            m_pending.erase(it);
            return;
        }
    }
}

bool qor_torrent::is_peer_new(const std::string& peer_id) const
{
    for (const auto& p : m_peers)
        if (p->m_peer_id == peer_id)
            return false;
    for (const auto& p : m_pending)
        if (p->peer->m_peer_id == peer_id)
            return false;
    return true;
}

torrent_peer* qor_torrent::find_peer(const std::string& peer_id)
{
    for (const auto& p : m_peers)
        if (p->m_peer_id == peer_id)
            return p.get();
    return nullptr;
}

block_source* qor_torrent::find_source(const std::string& peer_id)
{
    if (torrent_peer* p = find_peer(peer_id))
        return p;
    return find_web_seed(peer_id);
}

bool qor_torrent::rearm_pending_peer(torrent_pending_peer& p)
{
    p.client.disconnect();
    if (is_banned(p.peer->m_ip))
        return false;
    p.state = torrent_pending_peer::WAITING;
    // The next try begins the preferred way again.
    p.encrypted = m_encryption != ENCRYPTION_ALLOW;
    p.other_way_tried = false;
    p.backoff_ms = next_backoff(p.backoff_ms);
    p.backoff_start = refresh_timer();
    // An id the tracker gave would refuse that peer's own call meanwhile.
    p.peer->m_peer_id.clear();
    return true;
}

void qor_torrent::redial_dropped_peer(const torrent_peer& p)
{
    // Only the address we dialled listens; a caller's port was its own.
    if (p.m_incoming || !worth_redialling(p.m_reason))
        return;
    // Queued as if the tracker named it, so a banned address is left out.
    tracker_peer_info address;
    address.ip = p.m_ip;
    address.port = p.m_port;
    connect_peer(&address);
    if (m_pending.empty() || m_pending.back()->address_key != peer_address_key(p.m_ip, p.m_port))
        return;
    torrent_pending_peer& again = *m_pending.back();
    const bool lasted = time_elapsed(REDIAL_RESET_MS, p.m_connected_at);
    again.backoff_ms = next_backoff(lasted ? 0 : p.m_redial_backoff_ms);
    again.backoff_start = refresh_timer();
}

void qor_torrent::connect_helper(torrent_pending_peer* p)
{
    p->state = torrent_pending_peer::REMOVE;
    std::unique_ptr<torrent_peer> peer = std::move(p->peer);
    p->peer = std::make_unique<torrent_peer>(); // keeps the address tests on pending peers simple
    peer->m_redial_backoff_ms = p->backoff_ms;
    peer->m_sock = p->client.detach_socket();
    peer->m_encrypted = p->encrypted;
    peer->m_other_way_tried = p->other_way_tried;
    net_set_nodelay(peer->m_sock);
    // The handshake comes without a length prefix.
    peer->m_prefix_left = 0;
    peer->m_payload_left = HANDSHAKE_LENGTH;
    peer->m_last_send = refresh_timer();
    add_peer(std::move(peer));
}

bool qor_torrent::take_incoming_peer(incoming_peer& in)
{
    if (in.in.size() < HANDSHAKE_LENGTH)
        return false;
    auto banned = m_banned.find(in.ip);
    if (banned != m_banned.end())
    {
        if (!banned->second)
            add_to_connect_log("Refused " + peer_address_key(in.ip, in.port) +
                               ": sent corrupt data before (later calls from it are refused without a line)");
        banned->second = true;
        net_close(in.sock);
        in.sock = -1;
        return true;
    }
    auto peer = std::make_unique<torrent_peer>();
    peer->m_ip = in.ip;
    peer->m_port = in.port;
    peer->m_is_local = is_local_address(in.ip);
    peer->m_sock = in.sock;
    in.sock = -1;
    peer->m_peer_id = in.in.substr(HANDSHAKE_INFO_HASH_END, 20);
    peer->get_client_version();
    peer->m_extensions = handshake_offers_extensions(reinterpret_cast<const uint8_t*>(in.in.data()));
    peer->m_incoming = true;
    peer->m_hs_sent = true;
    peer->m_hs_received = true;
    peer->m_prefix_left = 4;
    // Whatever of our handshake the group could not send yet goes first
    // (encrypted already where the connection is), then what the caller
    // sent after its handshake.
    peer->m_send_buf = std::move(in.out);
    peer->m_encrypted = in.encrypted;
    peer->m_cipher = std::move(in.cipher);
    if (peer->m_cipher)
        peer->m_send_ciphered = peer->m_send_buf.size();
    peer->m_read_ahead = in.in.substr(HANDSHAKE_LENGTH);
    if (in.encrypted)
        add_to_connect_log("Encrypted connection from " + peer_address_key(in.ip, in.port) + " (" +
                           crypto_method_name(peer->m_cipher ? CRYPTO_RC4 : CRYPTO_PLAINTEXT) + ")");
    peer->m_last_send = refresh_timer();
    add_peer(std::move(peer));
    return true;
}

void qor_torrent::add_peer(std::unique_ptr<torrent_peer> p)
{
    uint32_t now = refresh_timer();
    p->m_bitfield.assign(m_have_bytes, 0);
    p->m_total_pieces = m_total_pieces;
    p->m_connected_at = now;
    ++m_addresses[peer_address_key(p->m_ip, p->m_port)];
    // Silence is measured from the connect until the first message.
    p->m_last_recv = now;
    if (p->m_incoming)
        note_incoming_connection();
    add_to_connect_log((p->m_incoming ? "Connection from " : "Connected to ") + peer_address_key(p->m_ip, p->m_port));
    m_peers.push_back(std::move(p));
    ++m_peer_set_version;
    if (m_peers.size() > MAX_PEERS)
        drop_peer(m_peers.back().get(), "Too many peers");
}

void qor_torrent::add_to_connect_log(const std::string& line)
{
    m_connect_log.add(line);
}

std::list<std::string> qor_torrent::get_connect_log()
{
    return m_connect_log.take();
}

bool qor_torrent::update_peers(std::string& err)
{
    err = "(no update_peers error)";
    unsigned connecting = 0;
    auto failed = [this](torrent_pending_peer& p)
    {
        if (!rearm_pending_peer(p))
            p.state = torrent_pending_peer::REMOVE;
    };
    for (auto& p : m_pending)
    {
        if (p->state == torrent_pending_peer::ENCRYPTING)
        {
            update_encrypted_dial(p.get());
            connecting += p->state == torrent_pending_peer::ENCRYPTING;
            continue;
        }
        if (p->state != torrent_pending_peer::CONNECTING)
            continue;
        int r = p->client.wait_connect(0);
        if (r == NET_OK)
            dial_connected(p.get());
        else if (r != NET_TIMEOUT || time_elapsed(CONNECT_TIMEOUT_MS, p->start))
            failed(*p);
        else
            ++connecting;
    }
    const uint32_t now = refresh_timer();
    for (auto& p : m_pending)
    {
        if (connecting >= MAX_CONNECTING || !time_elapsed(CONNECT_SPACING_MS, m_last_connect))
            break;
        if (p->state != torrent_pending_peer::WAITING || !p->due(now))
            continue;
        p->start = m_last_connect = now;
        int r = p->client.connect_to_host(p->peer->m_ip.c_str(), static_cast<int>(p->peer->m_port), 0);
        if (r == NET_OK)
        {
            dial_connected(p.get());
        }
        else if (r == NET_TIMEOUT)
        {
            p->state = torrent_pending_peer::CONNECTING;
            ++connecting;
        }
        else
        {
            failed(*p);
        }
    }
    for (size_t i = m_pending.size(); i-- > 0;)
    {
        if (m_pending[i]->state == torrent_pending_peer::REMOVE)
        {
            m_pending[i]->client.disconnect();
            forget_address(m_pending[i]->address_key);
            m_pending.erase(m_pending.begin() + static_cast<long>(i));
        }
    }
    return update_connected_peers(err);
}

bool qor_torrent::update_connected_peers(std::string& err)
{
    // Sending again after receiving: the requests that replace the blocks
    // just received, and the answers to requests just read, leave in this
    // step, together, not a step later.
    bool ok = send_recv_helper(true, err) && send_recv_helper(false, err) && send_recv_helper(true, err);

    uint32_t now = refresh_timer();
    for (auto& ptr : m_peers)
    {
        torrent_peer* p = ptr.get();
        if (m_complete && m_total_pieces > 0 && p->m_piece_count >= m_total_pieces)
            drop_peer(p, "unwanted seeder");
        if (time_elapsed(PEER_TIMEOUT_MS, p->m_last_recv))
            drop_peer(p, "peer timeout");
        if (time_elapsed(KEEPALIVE_MS, p->m_last_send))
        {
            queue_msg(p, std::string());
            p->m_last_send = now;
        }
        bool snubbed = p->m_timeouts > 0 && !time_elapsed(p->m_timeouts * SNUB_MS_PER_TIMEOUT, p->m_last_timeout);
        if (snubbed != p->m_snubbed)
        {
            p->m_snubbed = snubbed;
            update_interest(p);
        }
        send_pex(p, now);
    }
    remove_disconnected_peers();
    update_choked();
    return ok;
}

void qor_torrent::remove_disconnected_peers()
{
    for (size_t i = m_peers.size(); i-- > 0;)
    {
        torrent_peer* p = m_peers[i].get();
        if (!p->m_disconnect)
            continue;
        add_to_connect_log("Disconnecting " + p->m_ip + " (" + p->m_client + "): " + p->m_reason);
        upload_slot_released(p);
        remove_opt_unchoke(p->m_peer_id);
        // Only a peer past its handshake can hold requests under its id.
        if (p->m_hs_received)
            remove_stale_requests(p->m_peer_id);
        p->close_socket();
        forget_address(peer_address_key(p->m_ip, p->m_port));
        if (p->m_listen_port != 0)
            forget_address(peer_address_key(p->m_ip, p->m_listen_port));
        ++m_peer_set_version;
        std::unique_ptr<torrent_peer> gone = std::move(m_peers[i]);
        m_peers.erase(m_peers.begin() + static_cast<long>(i));
        m_rarity_dirty = true;
        // The other way at once; else, when worth it, the same way after
        // a back-off.
        if (!dial_other_way(*gone))
            redial_dropped_peer(*gone);
    }
}

void qor_torrent::close_peers()
{
    for (const auto& ws : m_web_seeds)
    {
        ws->idle();
        ws->m_pending_requests = 0;
    }
    m_peers.clear();
    m_pending.clear();
    m_addresses.clear();
    m_active.clear();
    m_blame.clear();
    m_opt_unchokes.clear();
}

size_t qor_torrent::count_seeds() const
{
    size_t seeds = 0;
    for (const auto& p : m_peers)
        seeds += m_total_pieces > 0 && p->m_piece_count >= m_total_pieces;
    return seeds;
}

void qor_torrent::get_peer_rates(uint32_t& up, uint32_t& down)
{
    up = 0;
    down = 0;
    uint32_t now = refresh_timer();
    for (auto& p : m_peers)
    {
        p->trim_logs(now);
        up += p->get_xfer_rate(true);
        down += p->get_xfer_rate(false);
    }
    for (const auto& ws : m_web_seeds)
    {
        if (!ws->dropped())
            down += ws->update_down_rate(now);
    }
}

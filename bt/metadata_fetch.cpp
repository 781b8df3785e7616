/*
 * Fetches the metadata for one info hash from many peers, and no call waits. step() dials waiting
 * peers up to MAX_CONNECTIONS, asks connected peers that offered the metadata (up to MAX_ASKED at
 * a time), then services each connection. Each peer moves from WAITING to CONNECTING to CONNECTED
 * and ends as DONE. service sends queued bytes, read_messages cuts the input into the handshake
 * and length-prefixed messages, and handle_message and on_data act on them. The first dictionary
 * whose SHA-1 equals the info hash is kept in m_info, which ends the fetch and closes every
 * connection.
 */
#include "bt/metadata_fetch.h"

#include "bt/extension_wire.h"
#include "bt/peer_wire.h"
#include "net/qor_net.h"
#include "support/qor_digest.h"
#include "support/qor_timer.h"

#include <algorithm>
#include <poll.h>

struct metadata_fetch::peer
{
    enum
    {
        WAITING,
        CONNECTING,
        CONNECTED,
        DONE // dropped, or failed to connect
    };
    int state = WAITING;
    std::string ip;
    uint32_t port = 0;
    qor_client client;
    uint32_t since = 0; // connect start, then when asked
    bool handshake_read = false;
    std::string in;
    std::string out;
    // The peer's own id for ut_metadata messages, taken from its extension handshake and used in
    // our requests and rejects.
    uint8_t ut_metadata = 0;
    uint32_t size = 0; // offered by the peer
    bool asked = false;
    std::string pieces; // the dictionary being put together
    // One flag per metadata piece, so a piece sent twice is counted only once in got_count.
    std::vector<bool> got;
    uint32_t got_count = 0;
};

metadata_fetch::metadata_fetch(const std::string& info_hash, const std::string& peer_id, uint32_t listen_port,
                               const std::string& client)
    : m_info_hash(info_hash), m_peer_id(peer_id), m_listen_port(listen_port), m_client(client)
{
}

metadata_fetch::~metadata_fetch() = default;

void metadata_fetch::add_peer(const std::string& ip, uint32_t port)
{
    // Bans are kept by address, so a peer that sent wrong metadata is refused on every port.
    if (port == 0 || port > 65535 || m_peers.size() >= MAX_PEERS ||
        std::find(m_banned.begin(), m_banned.end(), ip) != m_banned.end())
        return;
    for (const auto& p : m_peers)
        if (p->ip == ip && p->port == port)
            return;
    auto p = std::make_unique<peer>();
    p->ip = ip;
    p->port = port;
    m_peers.push_back(std::move(p));
}

size_t metadata_fetch::active_peers() const
{
    return static_cast<size_t>(
        std::count_if(m_peers.begin(), m_peers.end(), [](const auto& p) { return p->state != peer::DONE; }));
}

std::vector<std::string> metadata_fetch::take_log()
{
    std::vector<std::string> out;
    out.swap(m_log);
    return out;
}

void metadata_fetch::drop(peer& p, const std::string& why)
{
    if (p.state == peer::DONE)
        return;
    m_log.push_back("Metadata: dropping " + p.ip + ":" + std::to_string(p.port) + ": " + why);
    p.client.disconnect();
    p.state = peer::DONE;
    // Swapping with an empty string frees the buffer of a peer dropped mid-assembly instead of
    // only clearing it.
    std::string().swap(p.pieces);
}

void metadata_fetch::start_connects()
{
    unsigned open = 0;
    for (const auto& p : m_peers)
        open += p->state == peer::CONNECTING || p->state == peer::CONNECTED;
    for (auto& ptr : m_peers)
    {
        peer& p = *ptr;
        // Connects that fail at once do not count, so the next waiting peer is tried in the same
        // pass.
        if (open >= MAX_CONNECTIONS)
            break;
        if (p.state != peer::WAITING)
            continue;
        p.since = refresh_timer();
        const int rc = p.client.connect_to_host(p.ip.c_str(), static_cast<int>(p.port), 0);
        if (rc == NET_ERROR)
        {
            drop(p, "connect failed");
            continue;
        }
        p.state = peer::CONNECTING;
        ++open;
    }
}

void metadata_fetch::start_asking()
{
    unsigned asked = 0;
    for (const auto& p : m_peers)
        asked += p->state == peer::CONNECTED && p->asked;
    for (auto& ptr : m_peers)
    {
        peer& p = *ptr;
        if (asked >= MAX_ASKED)
            return;
        // Only peers whose extension handshake gave a size are asked; a connected peer with no
        // size yet is passed over until a later pass.
        if (p.state != peer::CONNECTED || p.asked || p.size == 0)
            continue;
        p.asked = true;
        ++asked;
        p.pieces.assign(p.size, '\0');
        const uint32_t count = metadata_piece_count(p.size);
        p.got.assign(count, false);
        // Every piece is requested at once. Each request is a 4-byte big-endian length followed by
        // the message, queued in out for service to send.
        for (uint32_t i = 0; i < count; ++i)
        {
            const std::string req = make_metadata_request(p.ut_metadata, i);
            p.out += uint2bige32(static_cast<uint32_t>(req.size())) + req;
        }
        // Restarts the clock so that ASK_TIMEOUT_MS counts from the asking, not from the connect.
        p.since = refresh_timer();
    }
}

bool metadata_fetch::step()
{
    if (done())
        return true;
    start_connects();
    start_asking();
    for (auto& p : m_peers)
    {
        service(*p);
        if (done())
        {
            for (auto& q : m_peers)
                q->client.disconnect();
            return true;
        }
    }
    return false;
}

void metadata_fetch::service(peer& p)
{
    if (p.state == peer::CONNECTING)
    {
        const int rc = p.client.wait_connect(0);
        if (rc == NET_TIMEOUT)
        {
            // Here since still holds the connect start, so the timeout covers the whole dial.
            if (time_elapsed(CONNECT_TIMEOUT_MS, p.since))
                drop(p, "connect timed out");
            return;
        }
        if (rc != NET_OK)
        {
            drop(p, "connect failed");
            return;
        }
        p.state = peer::CONNECTED;
        p.since = refresh_timer();
        // The extension handshake may follow ours at once: the peer reads
        // it only after its own handshake has gone.
        p.out = make_handshake(m_info_hash, m_peer_id);
        const std::string ext = make_ext_handshake(false, 0, m_listen_port, m_client);
        p.out += uint2bige32(static_cast<uint32_t>(ext.size())) + ext;
    }
    // A peer that has just connected falls through to this point, so its handshakes go out in this
    // same call.
    if (p.state != peer::CONNECTED)
        return;
    if (!p.out.empty())
    {
        int sent = 0;
        const int rc = net_send(p.client.get_socket(), p.out.data(), static_cast<int>(p.out.size()), &sent, 0);
        // A partial send removes only the bytes that went; the rest waits for a later call. A
        // timeout means the socket took nothing this time.
        if (rc == NET_OK)
            p.out.erase(0, static_cast<size_t>(sent));
        else if (rc != NET_TIMEOUT)
            return drop(p, "send error");
    }
    // False when the peer was dropped or the dictionary is complete; in either case the timeouts
    // below do not apply.
    if (!read_messages(p))
        return;
    // One waiting for a free slot (it offered the metadata) waits on.
    if (p.state == peer::CONNECTED && p.asked && time_elapsed(ASK_TIMEOUT_MS, p.since))
        drop(p, "too slow with the metadata");
    else if (p.state == peer::CONNECTED && p.size == 0 && time_elapsed(IDLE_TIMEOUT_MS, p.since))
        drop(p, "no metadata in time");
}

bool metadata_fetch::read_messages(peer& p)
{
    char buf[16384];
    // At most eight reads of 16 KiB per call, which bounds the work for one peer in one pass to
    // 128 KiB.
    for (int rounds = 0; rounds < 8; ++rounds)
    {
        int got = 0;
        const int rc = p.client.Receive(buf, sizeof buf, &got, 0);
        if (rc == NET_TIMEOUT)
            break;
        if (rc != NET_OK)
        {
            drop(p, rc == NET_CLOSED ? "peer disconnected" : "receive error");
            return false;
        }
        p.in.append(buf, static_cast<size_t>(got));
        // Whole messages only; one at most MAX_PAYLOAD long.
        for (;;)
        {
            if (!p.handshake_read)
            {
                if (p.in.size() < HANDSHAKE_LENGTH)
                    break;
                const auto* hs = reinterpret_cast<const uint8_t*>(p.in.data());
                // Bytes 28 to 47 of the handshake are the info hash, so a peer serving another
                // torrent is dropped here.
                if (!handshake_header_ok(hs) || p.in.compare(28, 20, m_info_hash) != 0)
                {
                    drop(p, "handshake failed");
                    return false;
                }
                if (!handshake_offers_extensions(hs))
                {
                    drop(p, "does not speak the extension protocol");
                    return false;
                }
                p.handshake_read = true;
                p.in.erase(0, HANDSHAKE_LENGTH);
                continue;
            }
            if (p.in.size() < 4)
                break;
            const uint32_t n = bige2uint32(reinterpret_cast<const uint8_t*>(p.in.data()));
            // The length is checked before waiting for the body, so a claimed length cannot make
            // the input buffer grow much past MAX_PAYLOAD.
            if (n > MAX_PAYLOAD)
            {
                drop(p, "payload too big");
                return false;
            }
            if (p.in.size() < 4 + size_t{n})
                break;
            handle_message(p, reinterpret_cast<const uint8_t*>(p.in.data()) + 4, n);
            // handle_message may have dropped the peer or completed the dictionary. In that case
            // the input is left as it is, and the caller stops.
            if (p.state != peer::CONNECTED || done())
                return false;
            p.in.erase(0, 4 + size_t{n});
        }
    }
    return true;
}

void metadata_fetch::handle_message(peer& p, const uint8_t* body, size_t n)
{
    // Only extended messages matter; keep-alives (length 0) and every other message type are
    // skipped.
    if (n < 2 || body[0] != MSG_EXTENDED)
        return;
    std::string reason;
    if (body[1] == EXT_HANDSHAKE_ID)
    {
        ext_handshake hs;
        if (!parse_ext_handshake(body + 2, n - 2, hs, reason))
            return drop(p, reason);
        // A later extension handshake cannot change the size or the id once they are known.
        if (p.size != 0)
            return; // asked already
        if (hs.ut_metadata == 0 || hs.metadata_size == 0)
            return drop(p, "offers no metadata");
        // Asked when a slot is free (start_asking).
        p.ut_metadata = hs.ut_metadata;
        p.size = hs.metadata_size;
        return;
    }
    if (body[1] == OUR_UT_METADATA_ID)
        on_data(p, body + 2, n - 2);
}

void metadata_fetch::on_data(peer& p, const uint8_t* payload, size_t len)
{
    metadata_message m;
    std::string reason;
    if (!parse_metadata_message(payload, len, m, reason))
        return drop(p, reason);
    if (m.type == METADATA_REQUEST)
    {
        // Every request is answered with a reject, queued like any other outgoing message.
        const std::string no = make_metadata_reject(p.ut_metadata, m.piece);
        p.out += uint2bige32(static_cast<uint32_t>(no.size())) + no;
        return;
    }
    if (m.type == METADATA_REJECT)
        return drop(p, "refused the metadata");
    // Data is taken only from a peer that was asked, and only for the size it offered, which is
    // also the size of the buffer the piece is written into.
    if (!p.asked || m.total_size != p.size)
        return drop(p, "metadata of another size");
    if (p.got[m.piece])
        return;
    p.got[m.piece] = true;
    ++p.got_count;
    // Piece k is written at byte k * METADATA_PIECE_SIZE, so pieces may arrive in any order.
    p.pieces.replace(size_t{m.piece} * METADATA_PIECE_SIZE, m.data_len, reinterpret_cast<const char*>(m.data),
                     m.data_len);
    if (p.got_count < p.got.size())
        return;
    // The hash is checked only once every piece is in. A mismatch bans the address, so add_peer
    // refuses it from then on.
    if (qor_digest::of(qor_digest::SHA1, p.pieces) != m_info_hash)
    {
        m_banned.push_back(p.ip);
        return drop(p, "metadata does not match the info hash");
    }
    // Moving the pieces into m_info makes done() true, which stops read_messages and step.
    m_info = std::move(p.pieces);
    m_log.push_back("Metadata: " + std::to_string(m_info.size()) + " bytes from " + p.ip + ":" +
                    std::to_string(p.port));
}

void metadata_fetch::get_poll_descriptors(std::vector<pollfd>& out) const
{
    for (const auto& p : m_peers)
    {
        const int sock = p->client.get_socket();
        if (sock < 0)
            continue;
        // A pending connect shows it has finished by becoming writable. A connected peer asks for
        // POLLOUT only while bytes are queued, so poll does not wake for a socket that is always
        // writable. Waiting and dropped peers add nothing.
        if (p->state == peer::CONNECTING)
            out.push_back({sock, POLLOUT, 0});
        else if (p->state == peer::CONNECTED)
            out.push_back({sock, static_cast<short>(p->out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
    }
}

/*
 * Keeps a peer connection's outgoing side in order: message bodies get a 4-byte big-endian length
 * prefix and go either to the send buffer or, until setup is done, to a holding buffer. A drop
 * only marks the peer and keeps the first reason, so later drops do nothing. incoming_peer owns
 * its accepted socket and can only be moved; each move leaves the source at -1, so the socket is
 * closed exactly once. A peer's client name comes from the prefix of its 20-byte id.
 */
#include "bt/torrent_peer.h"

#include "net/net_names.h"

#include "bt/peer_wire.h"
#include "net/qor_net.h"

#include <utility>

namespace
{
struct client_code
{
    const char* code;
    const char* name;
};

const client_code CLIENT_CODES[] = {
    {"AR", "Arctic"},
    {"AZ", "Azureus"},
    {"BB", "BitBuddy"},
    {"BC", "BitComet"},
    {"BS", "BTSlave"},
    {"BX", "BitTorrentX"},
    {"CT", "CTorrent"},
    {"LT", "libTorrent"},
    {"MP", "MooPolice"},
    {"MT", "MoonlightTorrent"},
    {"QT", "QT 4 Torrent Example"},
    {"SB", "SwiftBit"},
    {"SS", "SwarmScope"},
    {"TN", "TorrentDotNet"},
    {"TS", "TorrentStorm"},
    {"XT", "XanTorrent"},
    {"ZT", "ZipTorrent"},
};

std::string num(uint8_t b)
{
    return std::to_string(static_cast<unsigned>(b));
}

std::string client_name(const std::string& id)
{
    std::string unknown = "Unknown (" + id.substr(0, 4) + ")";
    if (id.size() != 20)
        return unknown;
    auto byte = [&id](size_t i) { return static_cast<uint8_t>(id[i]); };
    if (id.compare(0, 3, "^OL") == 0)
    {
        static const char* const platforms[] = {"", "(win32)", "(linux)", "(osx-ppc)", "(osx-x86)"};
        std::string name = "OmbrixLoader v" + num(byte(3)) + "." + num(byte(4)) + "." + num(byte(5)) + " ";
        // Only platform bytes 1 to 4 add a label; any other value leaves just the version and its
        // trailing space.
        if (byte(6) >= 1 && byte(6) <= 4)
            name += platforms[byte(6)];
        return name;
    }
    if (id[0] == 'M')
        return "Main Client";
    if (id.compare(0, 4, "exbc") == 0)
    {
        auto digit = [](unsigned v) { return std::string(1, static_cast<char>('0' + v)); };
        // The fifth byte is the major digit and the sixth is split into tens and units, so bytes 0
        // and 56 read "BitComet 0.56".
        return "BitComet " + digit(byte(4)) + "." + digit(byte(5) / 10) + digit(byte(5) % 10);
    }
    if (id.compare(0, 3, "-UT") == 0)
        return "uTorrent v" + id.substr(3, 4);
    if (id[0] == '-')
    {
        std::string name = unknown;
        // An unknown two-letter code keeps the "Unknown (...)" text, but the version digits are
        // still appended after it.
        for (const client_code& c : CLIENT_CODES)
            if (id.compare(1, 2, c.code) == 0)
                name = c.name;
        return name + " v" + id[3] + "." + id[4] + "." + id[5] + "." + id[6];
    }
    switch (id[0])
    {
    case 'S':
        return "Shadow";
    case 'T':
        return "BitTornado";
    case 'A':
        return "ABC";
    case 'U':
        return "UPnP NAT Bit Torrent";
    default:
        return unknown;
    }
}
} // namespace

torrent_peer::~torrent_peer()
{
    close_socket();
}

void torrent_peer::request_block(uint32_t piece, uint32_t offset, uint32_t length)
{
    queue_message(make_block_msg(MSG_REQUEST, piece, offset, length));
}

void torrent_peer::cancel_block(uint32_t piece, uint32_t offset, uint32_t length)
{
    queue_message(make_block_msg(MSG_CANCEL, piece, offset, length));
}

void torrent_peer::blame()
{
    drop("Sent data that failed the hash check");
}

void torrent_peer::drop(const std::string& reason)
{
    // Only the first reason survives; a later drop, such as blame after a failed read, does not
    // overwrite it.
    if (m_disconnect)
        return;
    m_disconnect = true;
    m_reason = reason;
}

void torrent_peer::queue_message(const std::string& body)
{
    std::string& buf = m_setup_done ? m_send_buf : m_hold_buf;
    // A 13-byte request body gets the prefix bytes 00 00 00 0D.
    buf += uint2bige32(static_cast<uint32_t>(body.size()));
    buf += body;
}

void torrent_peer::close_socket()
{
    if (m_sock >= 0)
        net_close(m_sock);
    // Resetting to -1 makes a second call, such as the destructor after an explicit close, do
    // nothing.
    m_sock = -1;
}

void torrent_peer::get_client_version()
{
    m_client = client_name(m_peer_id);
}

uint32_t torrent_peer::get_xfer_rate(bool upload)
{
    if (!upload)
        return m_down_rate = m_down_log.rate();
    // The upload rate counts paid and free bytes together.
    return m_up_rate = window_rate(m_paid_log.bytes() + m_free_log.bytes());
}

void torrent_peer::trim_logs(uint32_t now)
{
    m_paid_log.trim(now);
    m_free_log.trim(now);
    m_down_log.trim(now);
}

bool is_local_address(const std::string& ip)
{
    return ip.compare(0, 8, "192.168.") == 0 || ip.compare(0, 3, "10.") == 0;
}

incoming_peer::~incoming_peer()
{
    if (sock >= 0)
        net_close(sock);
}

incoming_peer::incoming_peer(incoming_peer&& o) noexcept
    : found(o.found), torrent(o.torrent), ip(std::move(o.ip)), port(o.port), sock(o.sock), accepted(o.accepted),
      replied(o.replied), out(std::move(o.out)), in(std::move(o.in)), drop(o.drop), reason(std::move(o.reason)),
      done(o.done), mse(std::move(o.mse)), cipher(std::move(o.cipher)), encrypted(o.encrypted),
      proven_hash(std::move(o.proven_hash))
{
    // Without this reset the moved-from object's destructor would close the socket the new object
    // now owns.
    o.sock = -1;
}

incoming_peer& incoming_peer::operator=(incoming_peer&& o) noexcept
{
    if (this != &o)
    {
        // The socket this object already holds is closed before it takes the other's, so that
        // descriptor is not leaked.
        if (sock >= 0)
            net_close(sock);
        found = o.found;
        torrent = o.torrent;
        ip = std::move(o.ip);
        port = o.port;
        sock = o.sock;
        o.sock = -1;
        accepted = o.accepted;
        replied = o.replied;
        out = std::move(o.out);
        in = std::move(o.in);
        drop = o.drop;
        reason = std::move(o.reason);
        done = o.done;
        mse = std::move(o.mse);
        cipher = std::move(o.cipher);
        encrypted = o.encrypted;
        proven_hash = std::move(o.proven_hash);
    }
    return *this;
}

std::string peer_address_key(const std::string& ip, unsigned port)
{
    return net_host_port(ip, port);
}

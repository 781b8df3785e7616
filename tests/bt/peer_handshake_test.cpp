// The peer protocol's handshakes, incoming and outgoing, and the limits on
// connections.
#include "tests/bt/peer_protocol_fixture.h"

using namespace peer_protocol;

namespace
{
// An incoming connection as the group accepted it; the test holds the far end.
struct accepted
{
    incoming_peer in;
    fake_peer far;
};

accepted accept_pair(uint32_t port)
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    accepted a;
    a.in.ip = "127.0.0.1";
    a.in.port = port;
    a.in.sock = sv[0];
    a.in.accepted = refresh_timer();
    a.far.fd = sv[1];
    return a;
}
} // namespace

TEST_F(PeerProtocol, IncomingHandshakes)
{
    const std::string known = id20("-AZ2504-");
    struct
    {
        const char* what;
        int hash;          // 0 the torrent's, 1 another
        std::string start; // bytes before the hash and id; empty: a right header
        std::string id;
        size_t cut;         // bytes of the handshake sent
        uint32_t wait_ms;   // before the last step
        size_t fill_to;     // peers in the torrent beforehand
        std::string reason; // empty: handed over
    } cases[] = {
        {"handed over", 0, "", id20("-LT0100-"), 68, 0, 1, ""},
        {"bad header", 0, std::string(1, '\x13') + "BitTorrent protocoL" + std::string(8, '\0'), id20("-LT0100-"), 68,
         0, 1, "Invalid header"},
        {"unknown torrent", 1, "", id20("-LT0100-"), 68, 0, 1, "Unknown info hash"},
        {"torrent full", 0, "", id20("-LT0100-"), 68, 0, 50, "Too many peers"},
        {"known peer id", 0, "", known, 68, 0, 1, "Duplicate peer ID"},
        {"47 bytes", 0, "", id20("-LT0100-"), 47, 30000, 1, "Timeout waiting for first 48-bytes"},
        {"48 bytes, still waiting", 0, "", id20("-LT0100-"), 48, 29999, 1, "-"},
        {"48 bytes", 0, "", id20("-LT0100-"), 48, 30000, 1, "Timeout waiting for first 68-bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        open("1111");
        add(known);
        for (size_t i = 1; i < c.fill_to; ++i)
            add(id20("-XX" + std::to_string(1000 + i) + "-"));
        std::vector<incoming_peer> incoming;
        accepted a = accept_pair(6000);
        std::string hs = make_handshake(c.hash == 0 ? hash : std::string(20, 'z'), c.id);
        if (!c.start.empty())
            hs = c.start + hs.substr(c.start.size());
        a.far.send(hs.substr(0, c.cut));
        incoming.push_back(std::move(a.in));
        std::vector<qor_torrent*> torrents = {torrent.get()};
        std::string err;
        size_t peers_before = torrent->get_peer_count();
        ASSERT_TRUE(update_incoming_peers(incoming, torrents, err)) << err;
        qor_clock::advance(c.wait_ms);
        ASSERT_TRUE(update_incoming_peers(incoming, torrents, err)) << err;
        std::list<std::string> log = torrent->get_connect_log();
        std::vector<std::string> lines(log.begin(), log.end());
        if (c.reason.empty())
        {
            EXPECT_TRUE(incoming.empty());
            EXPECT_EQ(torrent->get_peer_count(), peers_before + 1);
            EXPECT_EQ(lines.back(), "Connection from 127.0.0.1:6000");
            torrent_peer* p = peer(c.id);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(p->m_incoming);
            EXPECT_EQ(p->m_client, "libTorrent v0.1.0.0");
            EXPECT_FALSE(torrent->get_no_incoming());
            pump();
            a.far.drain();
            EXPECT_EQ(a.far.in.substr(0, HANDSHAKE_LENGTH), torrent->create_handshake());
        }
        else if (c.reason == "-")
        {
            EXPECT_EQ(incoming.size(), 1u);
            EXPECT_TRUE(incoming[0].replied);
        }
        else
        {
            EXPECT_TRUE(incoming.empty());
            EXPECT_EQ(torrent->get_peer_count(), peers_before);
            EXPECT_EQ(lines.back(), "Disconnecting Incoming 127.0.0.1: " + c.reason);
            // Refused before our handshake was queued, or with it.
            a.far.drain();
            EXPECT_TRUE(a.far.in.empty() || c.reason == "Duplicate peer ID" ||
                        c.reason == "Timeout waiting for first 68-bytes");
        }
    }
}

TEST_F(PeerProtocol, FiftyFirstPeerIsDropped)
{
    open("1111");
    for (int i = 0; i < 51; ++i)
        add(id20("-XX" + std::to_string(1000 + i) + "-"));
    pump(1);
    EXPECT_EQ(drops(), std::vector<std::string>{"Too many peers"});
    EXPECT_EQ(torrent->get_peer_count(), 50u);
    EXPECT_TRUE(torrent->get_peers_maxed());
}

TEST_F(PeerProtocol, OutgoingHandshakes)
{
    const std::string known = id20("-AZ2504-");
    struct
    {
        const char* what;
        std::string reply; // built from the torrent below when empty
        std::string id;
        std::string reason;
    } cases[] = {
        {"accepted", "", id20("-LT0100-"), ""},
        {"wrong protocol", std::string(1, '\x13') + "BitTorrent protocoX", id20("-LT0100-"), "handshake failed"},
        {"wrong torrent", "hash", id20("-LT0100-"), "handshake failed"},
        {"ourselves", "", "self", "Self connect"},
        {"a peer we have", "", known, "Peer ID duplicate"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        open("1111");
        add(known);
        qor_server server;
        ASSERT_TRUE(server.initialize(0, "127.0.0.1"));
        tracker_peer_info info;
        info.ip = "127.0.0.1";
        info.port = server.get_port();
        torrent->connect_peer(&info);
        // Ourselves and a second entry for the same address are not queued.
        tracker_peer_info self = info;
        self.peer_id = torrent->get_peer_id();
        torrent->connect_peer(&self);
        torrent->connect_peer(&info);
        EXPECT_FALSE(torrent->is_ip_port_new(info.ip, info.port));

        int sock = -1;
        for (int i = 0; i < 50 && sock < 0; ++i)
        {
            step();
            server.accept_connection(sock, nullptr, nullptr, 20);
        }
        ASSERT_GE(sock, 0);
        fake_peer far;
        far.fd = sock;
        std::string id = c.id == "self" ? torrent->get_peer_id() : c.id;
        std::string reply = make_handshake(c.reply == "hash" ? std::string(20, 'z') : hash, id);
        if (!c.reply.empty() && c.reply != "hash")
            reply = c.reply + reply.substr(c.reply.size());
        far.send(reply);
        pump();
        far.drain();
        EXPECT_EQ(far.in.substr(0, HANDSHAKE_LENGTH), torrent->create_handshake());
        std::list<std::string> log = torrent->get_connect_log();
        std::vector<std::string> lines(log.begin(), log.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Connected to 127.0.0.1:" + std::to_string(info.port)),
                  lines.end());
        if (c.reason.empty())
        {
            ASSERT_NE(peer(id), nullptr);
            EXPECT_EQ(peer(id)->m_client, "libTorrent v0.1.0.0");
            EXPECT_FALSE(peer(id)->m_incoming);
            // Our bitfield follows their handshake.
            EXPECT_EQ(far.in.substr(HANDSHAKE_LENGTH, 6), framed(bitfield(0xf0)));
        }
        else
        {
            EXPECT_EQ(lines.back().substr(lines.back().find(": ") + 2), c.reason);
            EXPECT_EQ(torrent->get_peer_count(), 1u);
        }
        close(sock);
    }
}

namespace
{
// The far end of a peer this torrent dials: a listening socket that the test
// can take down and bring back on its port, as a peer that restarts.
class dialled_peer
{
public:
    explicit dialled_peer(const std::string& ip = "127.0.0.1") : m_ip(ip)
    {
        EXPECT_TRUE(m_server.initialize(0, m_ip.c_str()));
        m_port = m_server.get_port();
    }
    ~dialled_peer() { hang_up(); }
    tracker_peer_info address() const
    {
        tracker_peer_info info;
        info.ip = m_ip;
        info.port = m_port;
        return info;
    }
    // Takes a connection from the torrent, if one arrived.
    bool take_call()
    {
        hang_up();
        m_server.accept_connection(m_sock, nullptr, nullptr, 2);
        return m_sock >= 0;
    }
    void send(const std::string& bytes) const
    {
        ASSERT_EQ(::send(m_sock, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Complete messages received on the connection.
    std::vector<std::string> messages()
    {
        m_far.fd = m_sock;
        return m_far.messages();
    }
    void hang_up()
    {
        if (m_sock >= 0)
            close(m_sock);
        m_sock = -1;
        m_far = fake_peer();
    }
    void go_away() { m_server.shutdown(); }
    void come_back() { ASSERT_TRUE(m_server.initialize(m_port, m_ip.c_str())); }

private:
    std::string m_ip;
    qor_server m_server;
    unsigned m_port = 0;
    int m_sock = -1;
    fake_peer m_far;
};
} // namespace

// A peer we dialled that drops, or that cannot be reached, is dialled again
// after 30 s and then after twice as long each time, so a peer that
// restarted is found again long before the next announce; a connection that
// lasted a minute starts the back-off afresh.
TEST_F(PeerProtocol, APeerThatDroppedOrFailedIsDialledAgainAfterABackOff)
{
    open("1111");
    dialled_peer far;
    const tracker_peer_info info = far.address();
    torrent->connect_peer(&info);
    // Seconds of the clock until the torrent dials, stepping it each second;
    // -1 when it does not within `limit` seconds.
    auto seconds_to_dial = [&](int limit)
    {
        for (int s = 0; s <= limit; ++s)
        {
            step();
            if (far.take_call())
                return s;
            qor_clock::advance(1000);
        }
        return -1;
    };
    auto drop = [&]
    {
        far.hang_up();
        pump(2);
        EXPECT_EQ(drops().size(), 1u);
        EXPECT_EQ(torrent->get_peer_count(), 0u);
    };
    ASSERT_EQ(seconds_to_dial(0), 0);
    const std::string id = id20("-LT0100-");
    far.send(make_handshake(hash, id));
    pump();
    ASSERT_NE(peer(id), nullptr);
    drop();
    // Waiting out a back-off is a time rule, as the next announce is: the
    // loader may step an engine at rest less often.
    EXPECT_TRUE(torrent->at_rest());
    EXPECT_EQ(seconds_to_dial(100), 30);
    drop(); // at once: the next wait doubles
    far.go_away();
    // The dial after 60 s finds nobody (it is made a second late here);
    // the one 120 s after it finds the peer back.
    EXPECT_EQ(seconds_to_dial(59), -1);
    qor_clock::advance(1000);
    pump(2);
    far.come_back();
    EXPECT_EQ(seconds_to_dial(200), 120);
    far.send(make_handshake(hash, id));
    pump();
    ASSERT_NE(peer(id), nullptr);
    advance(60000);
    ASSERT_NE(peer(id), nullptr);
    drops();
    drop();
    EXPECT_EQ(seconds_to_dial(100), 30);
}

// A peer banned for corrupt data is never dialled again, nor one that turned
// out to be ourselves. Bans go by address, so the liar has one of its own.
TEST_F(PeerProtocol, BannedPeersAreNotDialledAgain)
{
    open("0000");
    dialled_peer far("127.0.0.9");
    const tracker_peer_info info = far.address();
    torrent->connect_peer(&info);
    for (int i = 0; i < 10 && !far.take_call(); ++i)
        step();
    const std::string liar = id20("-XX0001-");
    far.send(make_handshake(hash, liar) + framed(bitfield(0xf0)) + framed(make_simple_msg(MSG_UNCHOKE)));
    for (int round = 0; round < 50; ++round)
    {
        pump(2);
        if (torrent->get_peer_count() == 0)
            break;
        for (const std::string& m : far.messages())
        {
            if (m.empty() || m[0] != char(MSG_REQUEST))
                continue;
            const peer_message r = request_of(m);
            std::string block = requested_block(r);
            block[0] ^= 1;
            far.send(framed(make_piece_header(r.index, r.offset) + block));
        }
    }
    ASSERT_EQ(drops(), std::vector<std::string>{"Sent data that failed the hash check"});

    dialled_peer self;
    const tracker_peer_info self_info = self.address();
    torrent->connect_peer(&self_info);
    qor_clock::advance(1000);
    for (int i = 0; i < 10 && !self.take_call(); ++i)
        step();
    self.send(make_handshake(hash, torrent->get_peer_id()));
    pump();
    ASSERT_EQ(drops(), std::vector<std::string>{"Self connect"});

    EXPECT_EQ(torrent->get_pending_count(), 0u);
    for (int s = 0; s < 700; s += 10)
    {
        qor_clock::advance(10000);
        step();
        ASSERT_FALSE(far.take_call()) << s << " s after the ban";
        ASSERT_FALSE(self.take_call()) << s << " s after the self connect";
    }
}

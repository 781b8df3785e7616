// The UDP tracker protocol: the datagrams sent, the reader of answers over
// bytes, and a torrent announcing to a tracker that the test plays itself
// on a loopback socket, datagram by datagram, with the clock moved by hand.
#include "bt/peer_wire.h"
#include "bt/qor_torrent.h"
#include "bt/udp_tracker.h"
#include "support/qor_timer.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// The manual clock's start in milliseconds; every advance in the fixture counts from it.
const uint32_t START_MS = 7000000;
// The eight bytes that begin every connect request, checked both by the layout test and by
// answer_connect.
const std::string PROTOCOL_ID("\x00\x00\x04\x17\x27\x10\x19\x80", 8);

// Every numeric field of the protocol is big-endian, so the expected datagrams are built from
// these four-byte pieces.
std::string be32(uint32_t v)
{
    return uint2bige32(v);
}

const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Four address bytes in network order as inet_pton writes them, then the port high byte first: six
// bytes a peer, the unit the parser insists on.
std::string compact(const std::string& ip4, uint16_t port)
{
    in_addr a{};
    inet_pton(AF_INET, ip4.c_str(), &a);
    return std::string(reinterpret_cast<const char*>(&a), 4) + static_cast<char>(port >> 8) +
           static_cast<char>(port & 0xff);
}

// Twenty bytes of header: action, transaction, interval, then 3 and 4, which the parser reads as
// leechers and seeders, followed by the compact peers.
std::string announce_answer(uint32_t tid, uint32_t interval, const std::string& peers)
{
    return be32(UDP_ACTION_ANNOUNCE) + be32(tid) + be32(interval) + be32(3) + be32(4) + peers;
}
} // namespace

TEST(UdpTrackerWire, RequestsAreLaidOutAsTheProtocolSays)
{
    // A connect request is 16 bytes: the prefix, action 0 and the transaction id.
    EXPECT_EQ(udp_connect_request(0x01020304), PROTOCOL_ID + be32(0) + be32(0x01020304));

    udp_announce_params p;
    p.info_hash = std::string(20, 'h');
    p.peer_id = std::string(20, 'p');
    p.downloaded = 5;
    p.left = 6;
    p.uploaded = 7;
    p.event = UDP_EVENT_STARTED;
    p.key = 0xaabbccdd;
    p.port = 6881;
    // 98 bytes in all: 8 connection id, 4 action, 4 transaction, 20 info hash, 20 peer id, three
    // 8-byte counters, then event, address, key and wanted count at 4 bytes each, and a 2-byte
    // port: 16 + 40 + 24 + 16 + 2.
    const std::string d = udp_announce_request(0x1122334455667788ull, 9, p);
    ASSERT_EQ(d.size(), 98u);
    EXPECT_EQ(d.substr(0, 16), uint2bige64(0x1122334455667788ull) + be32(1) + be32(9));
    EXPECT_EQ(d.substr(16, 40), p.info_hash + p.peer_id);
    // The counters go in the order downloaded, left, uploaded, not the order of the fields set
    // above.
    EXPECT_EQ(d.substr(56, 24), uint2bige64(5) + uint2bige64(6) + uint2bige64(7));
    // UDP_EVENT_STARTED goes out as 2; the address field is 0 and the wanted count is all ones.
    EXPECT_EQ(d.substr(80, 16), be32(2) + be32(0) + be32(0xaabbccdd) + be32(0xffffffff));
    // The last two bytes carry p.port.
    EXPECT_EQ(d.substr(96), std::string("\x1a\xe1", 2));

    std::vector<std::string> many(UDP_MAX_SCRAPE_HASHES + 5, std::string(20, 'x'));
    // Hashes past UDP_MAX_SCRAPE_HASHES are dropped: 16 bytes of header plus 20 per kept hash, not
    // per hash given.
    EXPECT_EQ(udp_scrape_request(1, 2, many).size(), 16 + 20 * UDP_MAX_SCRAPE_HASHES);
}

TEST(UdpTrackerWire, Answers)
{
    const std::string two_peers = compact("127.0.0.2", 6881) + compact("10.1.2.3", 80);
    // Three outcomes are checked: foreign means the datagram cannot be told to belong to
    // transaction 7 (a different id, or too short to hold action and id) and is passed over; bad
    // means it does belong but is malformed, with reason set; ok includes error answers (action
    // 3), whose text lands in failure_reason.
    struct
    {
        const char* name;
        std::string datagram;
        uint32_t action;
        udp_answer_form form;
        std::string reason_or_failure;
    } cases[] = {
        {"connect", be32(0) + be32(7) + uint2bige64(42), UDP_ACTION_CONNECT, udp_answer_form::ok, ""},
        {"connect short", be32(0) + be32(7) + be32(42), UDP_ACTION_CONNECT, udp_answer_form::bad,
         "Tracker's connect answer is too short"},
        {"other transaction", be32(0) + be32(8) + uint2bige64(42), UDP_ACTION_CONNECT, udp_answer_form::foreign, ""},
        {"too short to tell", be32(0) + "\x00\x00", UDP_ACTION_CONNECT, udp_answer_form::foreign, ""},
        {"announce", announce_answer(7, 1800, two_peers), UDP_ACTION_ANNOUNCE, udp_answer_form::ok, ""},
        {"announce odd peers", announce_answer(7, 1800, two_peers + "x"), UDP_ACTION_ANNOUNCE, udp_answer_form::bad,
         "compact 'peers' was not divisible by 6 as it should be"},
        {"announce short", be32(1) + be32(7) + be32(1800), UDP_ACTION_ANNOUNCE, udp_answer_form::bad,
         "Tracker's announce answer is too short"},
        {"wrong action", be32(2) + be32(7) + be32(0) + be32(0) + be32(0), UDP_ACTION_ANNOUNCE, udp_answer_form::bad,
         "Tracker answered with action 2 where 1 was asked"},
        {"error", be32(3) + be32(7) + "Requested download is not authorized", UDP_ACTION_ANNOUNCE, udp_answer_form::ok,
         "Requested download is not authorized"},
        {"error with control bytes", be32(3) + be32(7) + "bad\x01\nthing", UDP_ACTION_ANNOUNCE, udp_answer_form::ok,
         "bad??thing"},
        {"error empty", be32(3) + be32(7), UDP_ACTION_CONNECT, udp_answer_form::ok, "Tracker refused the announce"},
        {"error long", be32(3) + be32(7) + std::string(5000, 'e'), UDP_ACTION_ANNOUNCE, udp_answer_form::ok,
         std::string(200, 'e')},
        {"scrape", be32(2) + be32(7) + be32(1) + be32(2) + be32(3), UDP_ACTION_SCRAPE, udp_answer_form::ok, ""},
        {"scrape short", be32(2) + be32(7) + be32(1) + be32(2), UDP_ACTION_SCRAPE, udp_answer_form::bad,
         "Tracker's scrape answer is too short"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        udp_tracker_answer a;
        std::string reason;
        // Transaction 7 is expected in every case; the fifth argument is 1 here and in the scrape
        // test below, 0 for the announce checks.
        EXPECT_EQ(parse_udp_answer(bytes(c.datagram), c.datagram.size(), c.action, 7, 1, a, reason), c.form);
        if (c.form == udp_answer_form::bad)
            EXPECT_EQ(reason, c.reason_or_failure);
        else
            EXPECT_EQ(a.announce.failure_reason, c.reason_or_failure);
    }

    udp_tracker_answer a;
    std::string reason;
    std::string d = announce_answer(7, 1800, two_peers);
    ASSERT_EQ(parse_udp_answer(bytes(d), d.size(), UDP_ACTION_ANNOUNCE, 7, 0, a, reason), udp_answer_form::ok);
    EXPECT_EQ(a.announce.interval, 1800u);
    EXPECT_EQ(a.leechers, 3u);
    EXPECT_EQ(a.seeders, 4u);
    ASSERT_EQ(a.announce.peers.size(), 2u);
    EXPECT_EQ(a.announce.peers[1].ip, "10.1.2.3");
    EXPECT_EQ(a.announce.peers[1].port, 80u);

    // An interval below the floor is raised; peers past max_peers are not kept.
    udp_tracker_answer capped;
    capped.announce.max_peers = 1;
    d = announce_answer(7, 1, two_peers);
    ASSERT_EQ(parse_udp_answer(bytes(d), d.size(), UDP_ACTION_ANNOUNCE, 7, 0, capped, reason), udp_answer_form::ok);
    EXPECT_EQ(capped.announce.interval, 10u);
    EXPECT_EQ(capped.announce.peers.size(), 1u);

    // Over IPv6 the peers are 18 bytes each.
    udp_tracker_answer six;
    const std::string v6peer = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x05" + "\x1a\xe1";
    d = announce_answer(7, 60, v6peer);
    ASSERT_EQ(parse_udp_answer(bytes(d), d.size(), UDP_ACTION_ANNOUNCE, 7, 0, six, reason, true), udp_answer_form::ok);
    ASSERT_EQ(six.announce.peers.size(), 1u);
    EXPECT_EQ(six.announce.peers[0].ip, "2001:db8::5");
    EXPECT_EQ(six.announce.peers[0].port, 6881u);
    d = announce_answer(7, 60, two_peers);
    // The 12 bytes of two IPv4 peers are not a multiple of 18, so the answer is bad.
    EXPECT_EQ(parse_udp_answer(bytes(d), d.size(), UDP_ACTION_ANNOUNCE, 7, 0, six, reason, true), udp_answer_form::bad);

    udp_tracker_answer s;
    d = be32(2) + be32(7) + be32(1) + be32(2) + be32(3) + be32(9);
    // With 1 as the fifth argument, one entry of seeders, completed and leechers is read; the
    // trailing 9 is left unread.
    ASSERT_EQ(parse_udp_answer(bytes(d), d.size(), UDP_ACTION_SCRAPE, 7, 1, s, reason), udp_answer_form::ok);
    ASSERT_EQ(s.scrape.size(), 1u);
    EXPECT_EQ(s.scrape[0].seeders, 1u);
    EXPECT_EQ(s.scrape[0].completed, 2u);
    EXPECT_EQ(s.scrape[0].leechers, 3u);
}

TEST(UdpTrackerWire, Urls)
{
    struct
    {
        const char* url;
        bool ok;
        const char* host;
        unsigned port;
    } cases[] = {
        {"udp://tracker.example:6969/announce", true, "tracker.example", 6969},
        {"udp://127.0.0.1:80", true, "127.0.0.1", 80},
        {"udp://127.0.0.1:1337?passkey=1", true, "127.0.0.1", 1337},
        {"udp://[::1]:6969/announce", true, "::1", 6969},
        {"udp://[::1/announce", false, "", 0},
        {"udp://::1:6969", false, "", 0},
        {"udp://[]:6969", false, "", 0},
        {"udp://127.0.0.1/announce", false, "", 0},
        {"udp://127.0.0.1:/announce", false, "", 0},
        {"udp://127.0.0.1:0", false, "", 0},
        {"udp://127.0.0.1:65536", false, "", 0},
        {"udp://127.0.0.1:+80", false, "", 0},
        {"udp://:80", false, "", 0},
        {"udp://user@host:80", false, "", 0},
        {"http://127.0.0.1:80", false, "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        std::string host;
        unsigned port = 0;
        ASSERT_EQ(udp_tracker_parse_url(c.url, host, port), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

namespace
{
// The tracker's side of the exchange, played by the test on 127.0.0.1.
class udp_script
{
public:
    udp_script()
    {
        m_sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is zero, so the kernel picks a free port; getsockname then reads which one, for
        // url().
        bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_sock, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~udp_script() { close(m_sock); }
    std::string url() const { return "udp://127.0.0.1:" + std::to_string(m_port) + "/announce"; }

    // A datagram that arrived, if any (no wait).
    bool take(std::string& d)
    {
        // A timeout of 0 makes poll return at once, so callers loop and step the torrent between
        // tries.
        pollfd p{m_sock, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
        char buf[2048];
        socklen_t len = sizeof m_from;
        // The sender's address is kept in m_from, and reply sends there, so a reply always goes to
        // the last datagram taken.
        ssize_t n = recvfrom(m_sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m_from), &len);
        if (n < 0)
            return false;
        d.assign(buf, static_cast<size_t>(n));
        return true;
    }
    void reply(const std::string& d)
    {
        sendto(m_sock, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&m_from), sizeof m_from);
    }

private:
    int m_sock = -1;
    uint16_t m_port = 0;
    sockaddr_in m_from{};
};

// Bytes 12 to 15 hold the transaction id in both requests: after prefix and action in a connect,
// after connection id and action in an announce.
uint32_t transaction_of(const std::string& d)
{
    return bige2uint32(bytes(d) + 12);
}

class UdpTracker : public ::testing::Test
{
protected:
    // Every test starts on the manual clock, so timeouts and the connection id's age move only
    // through qor_clock::advance.
    void SetUp() override { qor_clock::use_manual(START_MS); }
    void TearDown() override
    {
        // The torrent is destroyed while the manual clock is still in use, and only then does the
        // real clock come back.
        torrent.reset();
        qor_clock::use_real();
    }

    void open(const std::string& announce)
    {
        const std::vector<btfixture::file> files = {{"a", "0123456789"}};
        btfixture::write_files(dir.path(), "data", files);
        torrent = std::make_unique<qor_torrent>(6881, "-OL0001-", "test");
        // step_storage runs before any announce, so the torrent holds all ten bytes and its first
        // announce reports 0 left.
        std::string meta = btfixture::with_announce(btfixture::make_torrent("data", files, 4), announce);
        std::string err;
        ASSERT_TRUE(torrent->open(meta.data(), static_cast<unsigned>(meta.size()), dir.path(), err)) << err;
        ASSERT_TRUE(btfixture::step_storage(*torrent, err)) << err;
    }

    bool step()
    {
        unsigned up = 0, down = 0;
        bool busy = false;
        // last_ok and last_err keep the latest update's result; finish() and the tests read them
        // after the steps.
        last_ok = torrent->update(~0u, ~0u, up, down, busy, last_err);
        return last_ok;
    }

    // Steps the torrent until the tracker got a datagram (two seconds of
    // real time at most).
    std::string next_datagram()
    {
        std::string d;
        // The deadline is in real time because the socket is real; the torrent's clock does not
        // move while this waits.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline)
        {
            step();
            if (tracker.take(d))
                return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // On failure an empty string comes back, so size checks that follow fail as well.
        ADD_FAILURE() << "no datagram came";
        return d;
    }

    // Steps until the announce under way has ended; its result.
    bool finish()
    {
        // At most 2000 steps with 200 µs sleeps; a tracker update state of 0 means no announce is
        // under way.
        for (int i = 0; i < 2000 && torrent->get_tracker_update_state() != 0; ++i)
        {
            step();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(torrent->get_tracker_update_state(), 0);
        return last_ok;
    }

    // Answers the connect that must come next with connection id 77.
    void answer_connect()
    {
        const std::string c = next_datagram();
        ASSERT_EQ(c.size(), 16u);
        ASSERT_EQ(c.substr(0, 8), PROTOCOL_ID);
        // Id 77 is what later announces must carry in their first eight bytes while it stays
        // valid.
        tracker.reply(be32(0) + be32(transaction_of(c)) + uint2bige64(77));
    }

    testutil::scratch_dir dir;
    udp_script tracker;
    std::unique_ptr<qor_torrent> torrent;
    bool last_ok = true;
    std::string last_err;
};
} // namespace

TEST_F(UdpTracker, AnnounceGivesPeersAndTheIdServesAMinute)
{
    open(tracker.url());
    answer_connect();
    // The announce follows the connect only after the connect was answered.
    std::string a = next_datagram();
    ASSERT_EQ(a.size(), 98u);
    EXPECT_EQ(a.substr(0, 8), uint2bige64(77));
    EXPECT_EQ(a.substr(16, 20), torrent->get_info_hash());
    EXPECT_EQ(a.substr(36, 20), torrent->get_peer_id());
    EXPECT_EQ(bige2uint64(bytes(a) + 64), 0u) << "left: the data is all there";
    EXPECT_EQ(bige2uint32(bytes(a) + 80), uint32_t{UDP_EVENT_STARTED});
    EXPECT_EQ(a.substr(96), std::string("\x1a\xe1", 2));
    tracker.reply(announce_answer(transaction_of(a), 30, compact("127.0.0.5", 7000) + compact("127.0.0.6", 7001)));
    ASSERT_TRUE(finish()) << last_err;
    EXPECT_EQ(torrent->get_status_text(), "");
    EXPECT_EQ(torrent->get_tracker_interval(), 30u);
    // Both are known (the first may be dialled and gone already).
    EXPECT_FALSE(torrent->is_ip_port_new("127.0.0.6", 7001));
    EXPECT_EQ(torrent->get_event(), EVENT_NONE);

    // 30 s later the id is still good: the announce goes out at once, with
    // no event.
    qor_clock::advance(30000);
    a = next_datagram();
    ASSERT_EQ(a.size(), 98u);
    EXPECT_EQ(bige2uint32(bytes(a) + 80), uint32_t{UDP_EVENT_NONE});
    tracker.reply(announce_answer(transaction_of(a), 40, ""));
    ASSERT_TRUE(finish()) << last_err;

    // After a minute it is asked for again.
    qor_clock::advance(40000);
    answer_connect();
    a = next_datagram();
    ASSERT_EQ(a.size(), 98u);
    tracker.reply(announce_answer(transaction_of(a), 40, ""));
    ASSERT_TRUE(finish()) << last_err;
}

TEST_F(UdpTracker, UnansweredRequestsAreSentAgainUntilTheDeadline)
{
    open(tracker.url());
    const std::string first = next_datagram();
    std::string d;
    // One millisecond short of the 15 s resend time nothing goes out; at 15000 ms the identical
    // bytes are sent again.
    qor_clock::advance(14999);
    step();
    EXPECT_FALSE(tracker.take(d)) << "sent again too early";
    qor_clock::advance(1);
    const std::string again = next_datagram();
    EXPECT_EQ(again, first) << "the same transaction goes again";
    // Thirty seconds after the first send the connect is given up, and the torrent waits 60 s
    // before the next try.
    qor_clock::advance(15000);
    step();
    EXPECT_FALSE(last_ok);
    EXPECT_EQ(last_err, "Tracker Connect Timed Out");
    EXPECT_EQ(torrent->get_status_text(), "Tracker Connect Timed Out");
    EXPECT_EQ(torrent->get_interval(), 60u);

    // The next try answers the connect but never the announce.
    qor_clock::advance(60000);
    answer_connect();
    next_datagram();
    // The announce answer never comes; 30 s after it was sent the announce fails with its own
    // message.
    qor_clock::advance(30000);
    step();
    EXPECT_FALSE(last_ok);
    EXPECT_EQ(last_err, "Tracker Response Timed Out");
}

TEST_F(UdpTracker, StrayAndHostileDatagrams)
{
    open(tracker.url());
    const std::string c = next_datagram();
    // A late answer to another transaction is passed over.
    tracker.reply(be32(0) + be32(transaction_of(c) + 1) + uint2bige64(5));
    tracker.reply(be32(0) + be32(transaction_of(c)) + uint2bige64(77));
    std::string a = next_datagram();
    EXPECT_EQ(a.substr(0, 8), uint2bige64(77));

    // Thousands of peers, in a datagram longer than the client reads (cut
    // at its last whole peer): only a bounded number is queued.
    std::string flood;
    // 5000 peers of six bytes make 30000 bytes, more than the client reads; the cut falls on a
    // whole peer, so the answer still parses.
    for (uint32_t i = 0; i < 5000; ++i)
        flood += compact("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 6881);
    tracker.reply(announce_answer(transaction_of(a), 60, flood));
    ASSERT_TRUE(finish()) << last_err;
    EXPECT_LE(torrent->get_pending_count(), qor_torrent::MAX_PEERS_PER_ANSWER);
    // One below the bound is allowed, as one peer may already have been taken off the queue.
    EXPECT_GE(torrent->get_pending_count(), qor_torrent::MAX_PEERS_PER_ANSWER - 1);

    // A malformed answer fails the announce as a corrupt HTTP answer does.
    qor_clock::advance(60000);
    answer_connect();
    a = next_datagram();
    // Five bytes of peers is not a multiple of six: last_err keeps the parser's reason, while the
    // status shows the general message.
    tracker.reply(announce_answer(transaction_of(a), 60, "12345"));
    EXPECT_FALSE(finish());
    EXPECT_EQ(last_err, "compact 'peers' was not divisible by 6 as it should be");
    EXPECT_EQ(torrent->get_status_text(), "Corrupt Tracker Response");
}

TEST_F(UdpTracker, ErrorAnswerIsTheStatusAndTheEventIsKept)
{
    open(tracker.url());
    answer_connect();
    const std::string a = next_datagram();
    tracker.reply(be32(3) + be32(transaction_of(a)) + "Requested download is not authorized");
    EXPECT_FALSE(finish());
    EXPECT_EQ(last_err, "Requested download is not authorized");
    EXPECT_EQ(torrent->get_status_text(), "Requested download is not authorized");
    // An error answer carries no peers, so none are queued, and the next try waits the 60 s used
    // after a failure.
    EXPECT_EQ(torrent->get_pending_count(), 0u);
    EXPECT_EQ(torrent->get_interval(), 60u);
}

TEST_F(UdpTracker, NobodyListeningFailsAtOnce)
{
    const uint16_t port = testutil::free_loopback_port();
    open("udp://127.0.0.1:" + std::to_string(port) + "/announce");
    // The clock never moves here, so a failure within these steps cannot be a resend timeout; it
    // comes from the send itself.
    for (int i = 0; i < 200 && last_ok; ++i)
    {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(last_ok);
    EXPECT_EQ(last_err, "Connection to tracker failed");
    EXPECT_EQ(torrent->get_status_text(), "Tracker Connect Failed");
}

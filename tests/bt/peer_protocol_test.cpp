// The peer protocol, serving side: message checks and drop reasons, the
// bitfield, choking, serving requests, keep-alives.
#include "tests/bt/peer_protocol_fixture.h"

#include <functional>

#include <poll.h>

using namespace peer_protocol;

TEST_F(PeerProtocol, MessageChecksAndDropReasons)
{
    struct
    {
        const char* what;
        std::string stream; // after the handshake
        std::string reason; // empty: the peer stays
    } cases[] = {
        {"bitfield first", framed(bitfield(0x80)), ""},
        {"bitfield after keep-alive", framed("") + framed(bitfield(0x80)), ""},
        // A leecher that had nothing at the handshake says so later.
        {"bitfield after interested and unchoke",
         framed(make_simple_msg(MSG_INTERESTED)) + framed(make_simple_msg(MSG_UNCHOKE)) + framed(bitfield(0x80)), ""},
        {"bitfield after a request", framed(make_block_msg(MSG_REQUEST, 0, 0, 16384)) + framed(bitfield(0x80)), ""},
        // aria2 sends whole bitfields as its pieces complete, also after haves.
        {"a bitfield for new pieces", framed(bitfield(0x80)) + framed(bitfield(0xc0)), ""},
        {"bitfield after have that keeps the piece", framed(make_have_msg(1)) + framed(bitfield(0xc0)), ""},
        {"bitfield taking back a piece from a have", framed(make_have_msg(1)) + framed(bitfield(0x80)),
         "inappropriate bitfield"},
        {"bitfield taking back a piece from a bitfield", framed(bitfield(0xc0)) + framed(bitfield(0x40)),
         "inappropriate bitfield"},
        {"bitfield one byte short", framed(std::string(1, char(MSG_BITFIELD))), "wrong bitfield size"},
        {"bitfield one byte long", framed(bitfield(0x80) + "x"), "wrong bitfield size"},
        {"spare bits are ignored", framed(bitfield(0x8f)), ""},
        {"have of 6 bytes", framed(make_have_msg(1) + "x"), "invalid 'have' size"},
        {"have past the last piece", framed(make_have_msg(4)), "invalid 'have' index"},
        {"length 32768", uint2bige32(32768) + std::string(100, 'x'), "payload too big"},
        {"length 32767 is fine", framed(std::string(1, '\x14') + std::string(32766, 'x')), ""},
        {"request while choked", framed(make_block_msg(MSG_REQUEST, 0, 0, 131073)), ""},
        {"unknown id", framed("\x14zz"), ""},
        {"a seeder we do not need", framed(bitfield(0xf0)), "unwanted seeder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        open("1111");
        fake_peer p = add(id20("-AZ2504-"));
        p.send(c.stream);
        pump();
        auto reasons = drops();
        if (c.reason.empty())
        {
            EXPECT_TRUE(reasons.empty()) << reasons.front();
            EXPECT_EQ(torrent->get_peer_count(), 1u);
        }
        else
        {
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_EQ(reasons[0], c.reason);
            EXPECT_EQ(torrent->get_peer_count(), 0u);
        }
    }
}

TEST_F(PeerProtocol, BitfieldGoesFirstAndOnlyWithPieces)
{
    open("1001");
    fake_peer p = add(id20("-AZ2504-"));
    pump();
    auto msgs = p.messages();
    ASSERT_TRUE(p.handshake_seen);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0], bitfield(0x90));

    open("0000");
    fake_peer q = add(id20("-AZ2504-"));
    pump();
    EXPECT_TRUE(q.messages().empty());
    EXPECT_TRUE(q.handshake_seen);
    // A peer with something we lack makes us interested.
    q.msg(bitfield(0x40));
    pump();
    EXPECT_EQ(q.messages(), std::vector<std::string>{make_simple_msg(MSG_INTERESTED)});
    EXPECT_EQ(peer(id20("-AZ2504-"))->m_piece_count, 1u);
    q.msg(make_have_msg(3));
    pump();
    EXPECT_EQ(peer(id20("-AZ2504-"))->m_piece_count, 2u);
    EXPECT_EQ(peer(id20("-AZ2504-"))->m_have_count, 1u);
    // A later bitfield adds what the peer got since.
    q.msg(bitfield(0x70));
    pump();
    EXPECT_EQ(peer(id20("-AZ2504-"))->m_piece_count, 3u);
    EXPECT_EQ(peer(id20("-AZ2504-"))->m_bitfield, std::vector<uint8_t>{0x70});
}

// A newcomer to a seed with free upload slots is unchoked as soon as it is
// interested, not at the next 10-second pass; once the four regular and the
// optimistic slot are taken, newcomers wait for the pass.
TEST_F(PeerProtocol, InterestedPeerGetsAFreeUploadSlotAtOnce)
{
    open("1111");
    std::vector<fake_peer> peers;
    for (int i = 0; i < 6; ++i)
    {
        peers.push_back(add(id20("-AZ250" + std::to_string(i) + "-")));
        peers.back().msg(bitfield(0x00));
        pump();
        // The pass that met it before it was interested chose nobody.
        EXPECT_TRUE(of_type(peers.back().messages(), MSG_UNCHOKE).empty()) << i;
        peers.back().msg(make_simple_msg(MSG_INTERESTED));
        pump();
        EXPECT_EQ(of_type(peers.back().messages(), MSG_UNCHOKE).size(), i < 5 ? 1u : 0u) << i;
    }
}

// A slot freed by a peer that finished (no longer interested) or left goes
// to a peer waiting for one at once, not at the next 10-second pass: else a
// seed whose first leechers are done idles while the others wait choked.
TEST_F(PeerProtocol, AFreedUploadSlotGoesToAWaitingPeerAtOnce)
{
    open("1111");
    std::vector<fake_peer> peers;
    for (int i = 0; i < 7; ++i)
    {
        peers.push_back(asking(id20("-AZ250" + std::to_string(i) + "-")));
        pump();
    }
    // Five slots: the sixth and seventh wait.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(of_type(peers[i].messages(), MSG_UNCHOKE).size(), i < 5 ? 1u : 0u) << i;

    peers[0].msg(make_simple_msg(MSG_NOT_INTERESTED));
    pump();
    const bool fifth = !of_type(peers[5].messages(), MSG_UNCHOKE).empty();
    const bool sixth = !of_type(peers[6].messages(), MSG_UNCHOKE).empty();
    EXPECT_TRUE(fifth != sixth) << "one waiting peer takes the finished one's slot";
    fake_peer& still_waiting = fifth ? peers[6] : peers[5];

    shutdown(peers[1].fd, SHUT_RDWR);
    pump();
    EXPECT_EQ(of_type(still_waiting.messages(), MSG_UNCHOKE).size(), 1u) << "the slot of a peer that left stayed empty";
}

TEST_F(PeerProtocol, RequestsAreServedOnlyWhenUnchoked)
{
    open("1111");
    const std::string id = id20("-AZ2504-");
    fake_peer p = add(id);
    p.msg(bitfield(0x00));
    p.msg(make_block_msg(MSG_REQUEST, 1, 0, 16384));
    pump();
    EXPECT_TRUE(of_type(p.messages(), MSG_PIECE).empty());
    EXPECT_TRUE(peer(id)->m_requests.empty());

    // Interested and missing pieces: a seed unchokes it at the next pass.
    p.msg(make_simple_msg(MSG_INTERESTED));
    advance(10000);
    EXPECT_EQ(of_type(p.messages(), MSG_UNCHOKE).size(), 1u);

    p.msg(make_block_msg(MSG_REQUEST, 1, 100, 16384));
    pump();
    auto pieces = of_type(p.messages(), MSG_PIECE);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], make_piece_header(1, 100) + data.substr(PIECE + 100, 16384));
    EXPECT_EQ(torrent->get_session_uploaded(), 16384u);
    EXPECT_EQ(peer(id)->m_ul_free + peer(id)->m_ul_paid, 16384u);

    // A cancel withdraws a request still queued: while the peer reads
    // nothing, its connection fills and requests wait.
    std::string stream;
    for (int i = 0; i < 40; ++i)
        stream += framed(make_block_msg(MSG_REQUEST, 0, 0, 16384));
    p.send(stream + framed(make_block_msg(MSG_REQUEST, 2, 0, 16384)));
    pump(42);
    EXPECT_FALSE(peer(id)->m_requests.empty());
    p.msg(make_block_msg(MSG_CANCEL, 2, 0, 16384));
    size_t blocks = 0;
    for (int i = 0; i < 100 && blocks < 40; ++i)
    {
        pump(1);
        for (const std::string& m : of_type(p.messages(), MSG_PIECE))
        {
            EXPECT_EQ(m.substr(0, 9), make_piece_header(0, 0));
            ++blocks;
        }
    }
    EXPECT_EQ(blocks, 40u);
    pump();
    EXPECT_TRUE(of_type(p.messages(), MSG_PIECE).empty());

    // The last piece is 7232 bytes long.
    p.msg(make_block_msg(MSG_REQUEST, 3, 0, 7232));
    pump();
    pieces = of_type(p.messages(), MSG_PIECE);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].substr(9), data.substr(3 * PIECE));

    struct
    {
        uint32_t index, offset, length;
    } too_big[] = {{0, 0, 131073}, {3, 0, 7233}, {0, 32767, 2}};
    for (const auto& c : too_big)
    {
        fake_peer q = asking(id20("-LT0100-"));
        advance(10000);
        ASSERT_TRUE(peer(id20("-LT0100-"))->m_am_unchoking);
        q.msg(make_block_msg(MSG_REQUEST, c.index, c.offset, c.length));
        pump();
        EXPECT_EQ(drops(), std::vector<std::string>{"block request too big"});
    }
}

class DeepRequestQueues : public PeerProtocol
{
protected:
    // Requests sent in slices, the engine stepping between them (a peer's
    // stream arrives over time; one slice fits any socket buffer).
    void send_requests(fake_peer& p, int count, const std::function<void()>& between)
    {
        const int slice = 256;
        for (int done = 0; done < count; done += slice)
        {
            std::string stream;
            for (int i = done; i < std::min(count, done + slice); ++i)
                stream += framed(make_block_msg(MSG_REQUEST, i % 4 == 3 ? 2 : i % 4, 0, 16384));
            p.send(stream);
            pump(8);
            between();
        }
    }
};

// Real clients queue thousands of requests in one burst (3,072 seen from
// one): every one is answered, however deep the queue.
TEST_F(DeepRequestQueues, ABurstOfThousandsIsAnsweredWhole)
{
    open("1111");
    const std::string id = id20("-TR3000-");
    fake_peer p = unchoked_leecher(id);
    ASSERT_TRUE(peer(id)->m_am_unchoking);

    const int burst = 3072;
    size_t blocks = 0;
    size_t chokes = 0;
    auto take = [&]
    {
        auto got = p.messages();
        blocks += of_type(got, MSG_PIECE).size();
        chokes += of_type(got, MSG_CHOKE).size();
    };
    send_requests(p, burst, take);
    for (int i = 0; i < 2000 && blocks < size_t(burst); ++i)
    {
        pump(1);
        take();
    }
    EXPECT_EQ(blocks, size_t(burst));
    EXPECT_EQ(chokes, 0u);
    ASSERT_NE(peer(id), nullptr);
    EXPECT_TRUE(peer(id)->m_am_unchoking);
}

// A leecher that never reads and keeps asking: its queue stops growing at
// the cap, and then it is choked (which discards its queue by the protocol,
// so it knows to ask again) with a line in the log, not ignored in silence.
TEST_F(DeepRequestQueues, APeerAskingBeyondTheQueueIsChokedNotIgnored)
{
    open("1111");
    const std::string id = id20("-AZ2504-");
    fake_peer p = unchoked_leecher(id);
    ASSERT_TRUE(peer(id)->m_am_unchoking);

    size_t most = 0;
    send_requests(p, int(MAX_QUEUED_REQUESTS) - 256, [&] { most = std::max(most, peer(id)->m_requests.size()); });
    // Cancelling one kind of request removes every queued copy of it.
    p.msg(make_block_msg(MSG_CANCEL, 2, 0, 16384));
    pump(1);
    EXPECT_FALSE(peer(id)->m_requests.contains({2, 0, 16384}));
    EXPECT_TRUE(peer(id)->m_requests.contains({1, 0, 16384}));
    ASSERT_TRUE(peer(id)->m_am_unchoking) << "the peer has not asked for more than the queue holds yet";

    send_requests(p, int(MAX_QUEUED_REQUESTS),
                  [&]
                  {
                      if (peer(id))
                          most = std::max(most, peer(id)->m_requests.size());
                  });
    ASSERT_NE(peer(id), nullptr) << "choked, not dropped";
    EXPECT_LE(most, MAX_QUEUED_REQUESTS);
    EXPECT_FALSE(peer(id)->m_am_unchoking);
    EXPECT_TRUE(peer(id)->m_requests.empty());
    // The choke reaches the peer behind the blocks already on their way.
    p.drain();
    bool choked = false;
    for (int i = 0; i < 2000 && !choked; ++i)
    {
        pump(1);
        choked = !of_type(p.messages(), MSG_CHOKE).empty();
    }
    EXPECT_TRUE(choked);
    bool logged = false;
    for (const std::string& line : torrent->get_connect_log())
        logged = logged || line.find("more than 8192 requests queued") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A leecher with thousands of requests queued that never reads, and then
// sends cancels by the thousand for blocks it never asked for: none of them
// walks its queue, another leecher is served as before, and once its stray
// cancels pass twice the requests it sent it is dropped.
TEST_F(DeepRequestQueues, ACancelFloodCostsNoScanAndOthersAreServed)
{
    open("1111");
    const std::string flooder = id20("-XX0001-");
    const std::string other = id20("-LT0100-");
    fake_peer f = asking(flooder);
    fake_peer o = asking(other);
    pump();
    advance(10000);
    ASSERT_TRUE(peer(flooder)->m_am_unchoking);
    ASSERT_TRUE(peer(other)->m_am_unchoking);
    f.messages();
    o.messages();

    const int requests = 8000;
    send_requests(f, requests, [] {});
    const size_t queued = peer(flooder)->m_requests.size();
    ASSERT_GT(queued, 7000u) << "its connection should be full, its requests waiting";
    const uint64_t work_before = peer(flooder)->m_requests.work();

    size_t blocks = 0;
    int slices = 0;
    const int per_slice = 2000;
    auto flood_slice = [&]
    {
        std::string stream;
        for (int i = 0; i < per_slice; ++i)
            stream += framed(make_block_msg(MSG_CANCEL, i % 3, 8192, 16384));
        f.send(stream);
        o.msg(make_block_msg(MSG_REQUEST, slices % 3, 0, 16384));
        ++slices;
        for (int i = 0; i < per_slice / 64 + 2; ++i)
        {
            pump(1);
            blocks += of_type(o.messages(), MSG_PIECE).size();
        }
    };
    while ((slices + 1) * per_slice <= 2 * requests)
        flood_slice();
    // The last message behind the flood says when it was all read.
    f.msg(make_have_msg(2));
    for (int i = 0; i < 50 && !get_piece_val(peer(flooder)->m_bitfield.data(), 2); ++i)
        pump(1);
    ASSERT_TRUE(get_piece_val(peer(flooder)->m_bitfield.data(), 2));
    EXPECT_EQ(peer(flooder)->m_requests.size(), queued);
    EXPECT_EQ(peer(flooder)->m_requests.work(), work_before) << "cancels that match nothing walked the queue";
    EXPECT_TRUE(drops().empty());

    flood_slice();
    EXPECT_EQ(peer(flooder), nullptr);
    EXPECT_EQ(drops(), std::vector<std::string>{"cancels for blocks it did not ask for"});
    blocks += of_type(o.messages(), MSG_PIECE).size();
    EXPECT_EQ(blocks, size_t(slices));
}

TEST_F(PeerProtocol, KeepAliveAndTimeout)
{
    open("1111");
    const std::string id = id20("-AZ2504-");
    fake_peer p = add(id);
    p.msg(bitfield(0x00));
    pump();
    p.messages();
    advance(115000);
    EXPECT_TRUE(p.messages().empty());
    advance(5000);
    EXPECT_EQ(p.messages(), std::vector<std::string>{""});
    // A keep-alive from the peer refreshes its receive time.
    p.send(uint2bige32(0));
    pump();
    advance(145000);
    EXPECT_NE(peer(id), nullptr);
    advance(5000);
    EXPECT_EQ(peer(id), nullptr);
    EXPECT_EQ(drops(), std::vector<std::string>{"peer timeout"});
}

// While we are incomplete, a leecher that takes without giving is held back
// by the leech test, its requests waiting. Its socket, ready to write all
// along, must not be waited on for sending meanwhile: every wait would end
// at once and the engine would step in a loop.
TEST_F(PeerProtocol, UploadsHeldByTheLeechTestAreNotWaitedFor)
{
    open("1100");
    const std::string id = id20("-AZ2504-");
    fake_peer p = unchoked_leecher(id);
    ASSERT_TRUE(peer(id)->m_am_unchoking);
    for (uint32_t i = 0; i < 12; ++i)
        p.msg(make_block_msg(MSG_REQUEST, i % 2, i / 2 % 2 * 16384, 16384));
    pump();
    EXPECT_LT(of_type(p.messages(), MSG_PIECE).size(), 12u);
    ASSERT_FALSE(peer(id)->m_requests.empty()) << "the leech test should hold requests back";
    std::vector<pollfd> fds;
    torrent->get_poll_descriptors(fds);
    const int sock = peer(id)->m_sock;
    auto polled = std::find_if(fds.begin(), fds.end(), [&](const pollfd& f) { return f.fd == sock; });
    ASSERT_NE(polled, fds.end());
    EXPECT_EQ(polled->events, POLLIN);
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "a wait would end at once";
}

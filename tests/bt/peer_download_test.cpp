// The peer protocol, downloading side: pipelining, sharing pieces, end-game,
// time-outs and the transfer budgets (what a failed piece blames:
// peer_blame_test.cpp).
#include "tests/bt/peer_protocol_fixture.h"

using namespace peer_protocol;

// A new connection starts with five requests, and each block that comes
// back brings two more, so the pipeline doubles every round trip until the
// peer's rate is known; a block's replacements leave in the step that read it.
TEST_F(PeerProtocol, PipelineStartsAtFiveAndGrowsWithEachBlock)
{
    open("00000", 8 * 16384);
    const std::string id = id20("-AZ2504-");
    fake_peer p = offering(id, 0xf8);
    pump();
    auto requests = of_type(p.messages(), MSG_REQUEST);
    EXPECT_EQ(requests.size(), 5u);
    pump();
    EXPECT_TRUE(of_type(p.messages(), MSG_REQUEST).empty());
    const peer_message first = request_of(requests[0]);
    p.msg(make_piece_header(first.index, first.offset) + requested_block(first));
    pump(1);
    EXPECT_EQ(of_type(p.messages(), MSG_REQUEST).size(), 2u);
    // Every block of the first round trip answered: ten pending.
    std::string answers;
    for (size_t i = 1; i < requests.size(); ++i)
    {
        const peer_message r = request_of(requests[i]);
        answers += framed(make_piece_header(r.index, r.offset) + requested_block(r));
    }
    p.send(answers);
    pump(1);
    EXPECT_EQ(of_type(p.messages(), MSG_REQUEST).size(), 8u);
    EXPECT_EQ(peer(id)->m_pending_requests, 10u);
    // A choke withdraws everything asked of the peer.
    p.msg(make_simple_msg(MSG_CHOKE));
    pump();
    EXPECT_EQ(peer(id)->m_pending_requests, 0u);
    for (const local_piece_request& e : torrent->get_active_pieces())
        for (const local_block_request& blk : e.blocks)
            EXPECT_TRUE(blk.received);
}

TEST_F(PeerProtocol, SharingPiecesAmongPeers)
{
    // Fewer than 4 pieces: a second peer helps with the first peer's piece.
    open("00", 8 * 16384);
    fake_peer a = offering(id20("-AZ2504-"), 0x80);
    pump();
    EXPECT_EQ(of_type(a.messages(), MSG_REQUEST).size(), 5u);
    fake_peer b = offering(id20("-LT0100-"), 0x80);
    pump();
    auto requests = of_type(b.messages(), MSG_REQUEST);
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], make_block_msg(MSG_REQUEST, 0, uint32_t(5 + i) * 16384, 16384));

    // With 4 pieces, a piece whose owner unchokes us and is not snubbed is
    // its owner's alone.
    open("111100", 8 * 16384);
    fake_peer c = offering(id20("-AZ2504-"), 0xfc);
    pump();
    requests = of_type(c.messages(), MSG_REQUEST);
    ASSERT_EQ(requests.size(), 5u);
    uint32_t piece = request_of(requests[0]).index;
    fake_peer d = add(id20("-LT0100-"));
    d.msg(bitfield(piece == 4 ? 0xf8 : 0xf4));
    d.msg(make_simple_msg(MSG_UNCHOKE));
    pump();
    EXPECT_TRUE(of_type(d.messages(), MSG_REQUEST).empty());
}

TEST_F(PeerProtocol, EndgameCancelsTheOtherRequests)
{
    open("1110");
    fake_peer a = add(id20("-AZ2504-"));
    fake_peer b = add(id20("-LT0100-"));
    // b has only the missing piece, so it stays once we are complete.
    a.msg(bitfield(0xf0));
    b.msg(bitfield(0x10));
    for (fake_peer* p : {&a, &b})
        p->msg(make_simple_msg(MSG_UNCHOKE));
    pump();
    const std::string request = make_block_msg(MSG_REQUEST, 3, 0, 7232);
    EXPECT_EQ(of_type(a.messages(), MSG_REQUEST), std::vector<std::string>{request});
    EXPECT_EQ(of_type(b.messages(), MSG_REQUEST), std::vector<std::string>{request});
    EXPECT_TRUE(torrent->is_endgame());
    a.msg(make_piece_header(3, 0) + data.substr(3 * PIECE));
    pump();
    EXPECT_EQ(of_type(b.messages(), MSG_CANCEL), std::vector<std::string>{make_block_msg(MSG_CANCEL, 3, 0, 7232)});
    EXPECT_TRUE(of_type(a.messages(), MSG_CANCEL).empty());
    EXPECT_TRUE(torrent->is_complete());
}

TEST_F(PeerProtocol, UnansweredRequestTimesOutAndSnubs)
{
    open("0", 16384);
    const std::string id = id20("-AZ2504-");
    fake_peer p = offering(id, 0x80);
    pump();
    const std::string request = make_block_msg(MSG_REQUEST, 0, 0, 16384);
    EXPECT_EQ(of_type(p.messages(), MSG_REQUEST), std::vector<std::string>{request});
    auto keep_alive = [&] { p.send(uint2bige32(0)); };

    advance(75000);
    keep_alive();
    advance(5000);
    pump(1);
    auto msgs = p.messages();
    EXPECT_EQ(of_type(msgs, MSG_CANCEL), std::vector<std::string>{make_block_msg(MSG_CANCEL, 0, 0, 16384)});
    EXPECT_EQ(of_type(msgs, MSG_NOT_INTERESTED).size(), 1u);
    EXPECT_TRUE(of_type(msgs, MSG_REQUEST).empty());
    EXPECT_TRUE(peer(id)->m_snubbed);
    EXPECT_EQ(peer(id)->m_timeouts, 1u);

    // Snubbed for 10 seconds; then interested again, and the gap is asked
    // for again.
    advance(10000);
    pump(3);
    msgs = p.messages();
    EXPECT_FALSE(peer(id)->m_snubbed);
    EXPECT_EQ(of_type(msgs, MSG_INTERESTED).size(), 1u);
    EXPECT_EQ(of_type(msgs, MSG_REQUEST), std::vector<std::string>{request});

    keep_alive();
    advance(60000);
    keep_alive();
    advance(20000);
    pump(1);
    EXPECT_EQ(peer(id)->m_timeouts, 2u);
    EXPECT_TRUE(peer(id)->m_snubbed);
    advance(15000);
    EXPECT_TRUE(peer(id)->m_snubbed);
    advance(5000);
    EXPECT_FALSE(peer(id)->m_snubbed);
}

// A peer that keeps delivering answers its queue in order, so a request
// deep in it may wait longer than the 400 s allowed at its head: one
// block's time at the peer's rate (1 KiB/s at least) more per request
// before it.
TEST_F(PeerProtocol, RequestsDeepInAQueueWaitLongerThanItsHead)
{
    open("00000", 8 * 16384);
    const std::string id = id20("-AZ2504-");
    fake_peer p = offering(id, 0xf8);
    pump();
    const std::vector<std::string> first = of_type(p.messages(), MSG_REQUEST);
    ASSERT_EQ(first.size(), 5u); // at places 0 to 4
    std::vector<peer_message> newer;
    std::vector<std::string> cancels;
    auto collect = [&]
    {
        for (const std::string& m : p.messages())
        {
            if (!m.empty() && m[0] == char(MSG_REQUEST))
                newer.push_back(request_of(m));
            if (!m.empty() && m[0] == char(MSG_CANCEL))
                cancels.push_back(m);
        }
    };
    auto answer = [&](const peer_message& r) { p.msg(make_piece_header(r.index, r.offset) + requested_block(r)); };
    answer(request_of(first[0]));
    uint32_t elapsed = 0;
    // A block a minute, always the newest asked: the first ones stay open.
    auto run_until = [&](uint32_t until)
    {
        while (elapsed < until)
        {
            advance(10000);
            elapsed += 10000;
            collect();
            if (elapsed % 60000 == 0 && !newer.empty())
            {
                answer(newer.back());
                newer.pop_back();
            }
        }
    };
    auto cancelled = [&](size_t i)
    {
        const peer_message r = request_of(first[i]);
        return std::find(cancels.begin(), cancels.end(), make_block_msg(MSG_CANCEL, r.index, r.offset, r.length)) !=
               cancels.end();
    };
    run_until(410000);
    for (size_t i = 1; i < first.size(); ++i)
        EXPECT_FALSE(cancelled(i)) << "place " << i << " cancelled at 410 s";
    run_until(480000);
    for (size_t i = 1; i < first.size(); ++i)
        EXPECT_TRUE(cancelled(i)) << "place " << i << " still open at 480 s";
}

TEST_F(PeerProtocol, UploadBudgetIsSharedInRotation)
{
    open("1111");
    std::vector<fake_peer> peers;
    for (int i = 0; i < 5; ++i)
        peers.push_back(add(id20("-AZ250" + std::to_string(i) + "-"), "127.0.0.1", std::string(2000, 'q')));
    std::vector<size_t> before(peers.size(), 0);
    auto received = [&]
    {
        std::vector<size_t> got;
        for (size_t i = 0; i < peers.size(); ++i)
        {
            peers[i].drain();
            got.push_back(peers[i].in.size() - before[i]);
            before[i] = peers[i].in.size();
        }
        return got;
    };
    // 1000 bytes in shares of 256: the fourth peer gets what is left.
    step(1000);
    EXPECT_EQ(received(), (std::vector<size_t>{256, 256, 256, 232, 0}));
    EXPECT_EQ(up_used, 1000u);
    // The next step begins with the peer the budget did not reach.
    step(1000);
    EXPECT_EQ(received(), (std::vector<size_t>{256, 256, 232, 0, 256}));
    step(0);
    EXPECT_EQ(received(), (std::vector<size_t>{0, 0, 0, 0, 0}));

    // Local peers are not limited and not counted.
    open("1111");
    fake_peer local = add(id20("-LT0100-"), "10.1.2.3", std::string(2000, 'q'));
    step(0);
    local.drain();
    EXPECT_GT(local.in.size(), 2000u);
    EXPECT_EQ(up_used, 0u);
}

TEST_F(PeerProtocol, DownloadBudgetLimitsReads)
{
    open("0000");
    const std::string id = id20("-AZ2504-");
    fake_peer p = add(id);
    p.msg(make_have_msg(2));
    // Nine bytes arrive three at a time.
    for (int i = 0; i < 2; ++i)
    {
        step(qor_torrent::UNLIMITED, 3);
        EXPECT_EQ(down_used, 3u);
        EXPECT_EQ(peer(id)->m_piece_count, 0u);
    }
    step(qor_torrent::UNLIMITED, 3);
    EXPECT_EQ(peer(id)->m_piece_count, 1u);
    step(qor_torrent::UNLIMITED, 0);
    EXPECT_EQ(down_used, 0u);
}

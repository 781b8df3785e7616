// The engine's peer decisions on plain data: client names, message forms,
// the piece picker (availability written as strings of counts), gap filling
// and end-game requests, the choker's orders and draws, leech resistance.
#include "bt/choker.h"
#include "bt/incoming_peers.h"
#include "bt/peer_wire.h"
#include "bt/piece_layout.h"
#include "bt/piece_picker.h"
#include "bt/remote_requests.h"
#include "bt/request_queue.h"
#include "bt/torrent_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace
{
std::string id20(const std::string& start)
{
    return start + std::string(20 - start.size(), 'x');
}

// Peer bitfields that give each piece the count in `counts` ("2103": piece 0
// is held by two peers, piece 1 by one, ...).
std::vector<std::vector<uint8_t>> peers_from_counts(const std::string& counts)
{
    unsigned most = 0;
    for (char c : counts)
        most = std::max(most, unsigned(c - '0'));
    std::vector<std::vector<uint8_t>> peers(most, std::vector<uint8_t>((counts.size() + 7) / 8, 0));
    for (size_t i = 0; i < counts.size(); ++i)
        for (unsigned p = 0; p < unsigned(counts[i] - '0'); ++p)
            set_piece_val(peers[p].data(), static_cast<uint32_t>(i), true);
    return peers;
}

// "* *" -> bits 0 and 2 set.
std::vector<uint8_t> bits_from(const std::string& marks)
{
    std::vector<uint8_t> bits((marks.size() + 7) / 8, 0);
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i] != ' ')
            set_piece_val(bits.data(), static_cast<uint32_t>(i), true);
    return bits;
}

std::string order_of(const std::vector<rarity_entry>& list)
{
    std::string s;
    for (const rarity_entry& e : list)
        s += static_cast<char>('0' + e.index);
    return s;
}

std::vector<rarity_entry> rarest_for(const std::string& counts, const std::string& required, int strategy,
                                     std::vector<rarity_entry>* copies = nullptr, const std::string& have = "")
{
    auto peers = peers_from_counts(counts);
    std::vector<const uint8_t*> ptrs;
    for (auto& p : peers)
        ptrs.push_back(p.data());
    std::vector<uint8_t> have_bits = bits_from(have.empty() ? std::string(counts.size(), ' ') : have);
    std::vector<uint8_t> rel = bits_from(required);
    std::string relevant(rel.begin(), rel.end());
    std::vector<rarity_entry> rarest, cp;
    build_rarity_lists(static_cast<uint32_t>(counts.size()), ptrs, have_bits.data(), relevant, strategy, rarest, cp);
    if (copies)
        *copies = cp;
    return rarest;
}
} // namespace

TEST(ClientNames, FromPeerIds)
{
    struct
    {
        std::string id;
        std::string name;
    } cases[] = {
        {id20("-AZ2504-"), "Azureus v2.5.0.4"},
        {id20("-XX1000-"), "Unknown (-XX1) v1.0.0.0"},
        {id20(std::string("^OL\x01\x02\x03\x02^")), "OmbrixLoader v1.2.3 (linux)"},
        {id20(std::string("^OL\x01\x02\x03\x09^")), "OmbrixLoader v1.2.3 "},
        {id20("M4-0-2--"), "Main Client"},
        {id20(std::string("exbc\x00\x37", 6)), "BitComet 0.55"},
        {id20("-UT1750-"), "uTorrent v1750"},
        {id20("-LT0100-"), "libTorrent v0.1.0.0"},
        {id20("-CT3000-"), "CTorrent v3.0.0.0"},
        {id20("S587----"), "Shadow"},
        {id20("T03I----"), "BitTornado"},
        {id20("A310----"), "ABC"},
        {id20("U12-----"), "UPnP NAT Bit Torrent"},
        {id20("Zzzz"), "Unknown (Zzzz)"},
        {"-AZ2504-short", "Unknown (-AZ2)"},
    };
    for (const auto& c : cases)
    {
        torrent_peer p;
        p.m_peer_id = c.id;
        p.get_client_version();
        EXPECT_EQ(p.m_client, c.name) << c.id;
    }
}

TEST(PeerWire, MessageForms)
{
    struct
    {
        std::string body;
        wire_form form;
        std::string reason;
    } cases[] = {
        {"\x04" + uint2bige32(3), wire_form::ok, ""},
        {"\x04" + uint2bige32(3) + "x", wire_form::bad, "invalid 'have' size"},
        {std::string("\x05\xff", 2), wire_form::ok, ""},
        {std::string("\x05", 1), wire_form::bad, "wrong bitfield size"},
        {std::string("\x05\xff\xff", 3), wire_form::bad, "wrong bitfield size"},
        {make_block_msg(MSG_REQUEST, 1, 2, 3), wire_form::ok, ""},
        {make_block_msg(MSG_REQUEST, 1, 2, 3) + "x", wire_form::ignore, ""},
        {make_block_msg(MSG_CANCEL, 1, 2, 3), wire_form::ok, ""},
        {make_piece_header(1, 2), wire_form::ok, ""},
        {make_piece_header(1, 2).substr(0, 8), wire_form::ignore, ""},
        {std::string("\x14", 1), wire_form::ignore, ""},
        {std::string(1, '\0'), wire_form::ok, ""},
    };
    for (const auto& c : cases)
    {
        peer_message m;
        std::string reason;
        EXPECT_EQ(decode_peer_message(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), 1, m, reason),
                  c.form)
            << c.body.size();
        EXPECT_EQ(reason, c.reason);
    }
    std::string hs = make_handshake(std::string(20, 'h'), std::string(20, 'p'));
    ASSERT_EQ(hs.size(), HANDSHAKE_LENGTH);
    EXPECT_TRUE(handshake_header_ok(reinterpret_cast<const uint8_t*>(hs.data())));
    // The extension protocol is offered, nothing else.
    EXPECT_EQ(hs.substr(20, 8), std::string("\0\0\0\0\0\x10\0\0", 8));
    EXPECT_TRUE(handshake_offers_extensions(reinterpret_cast<const uint8_t*>(hs.data())));
    hs[25] = 0;
    EXPECT_FALSE(handshake_offers_extensions(reinterpret_cast<const uint8_t*>(hs.data())));
    EXPECT_EQ(bige2uint64(reinterpret_cast<const uint8_t*>(uint2bige64(0x0102030405060708ull).data())),
              0x0102030405060708ull);
}

TEST(PiecePicker, OrdersByStrategy)
{
    struct
    {
        std::string counts;
        std::string required;
        int strategy;
        std::string order;
    } cases[] = {
        // A required piece held by 5 peers against an unrequired one held by 1.
        {"51", "* ", PRIORITY_REQUIRED_FIRST, "01"},
        {"51", "* ", PRIORITY_RAREST_FIRST, "10"},
        // Same count: required first under rarest first too.
        {"2222", "  * ", PRIORITY_RAREST_FIRST, "2"},
        {"3123", "    ", PRIORITY_RAREST_FIRST, "1"},
        // Relevant bits of the wrong length require nothing.
        {"51", "* *******  ", PRIORITY_REQUIRED_FIRST, "10"},
    };
    for (const auto& c : cases)
    {
        std::string order = order_of(rarest_for(c.counts, c.required, c.strategy));
        EXPECT_EQ(order.substr(0, c.order.size()), c.order) << c.counts << " '" << c.required << "'";
    }
    std::vector<rarity_entry> copies;
    rarest_for("2122", "* * ", PRIORITY_REQUIRED_FIRST, &copies, " *  ");
    for (const rarity_entry& e : copies)
        EXPECT_FALSE(e.required);
    // Our copy of piece 1 lifts it to 2: every piece has 2 copies.
    EXPECT_DOUBLE_EQ(distributed_copies(copies), 2.0);
    rarest_for("1222", "", PRIORITY_RAREST_FIRST, &copies);
    EXPECT_DOUBLE_EQ(distributed_copies(copies), 1.75);
    EXPECT_DOUBLE_EQ(distributed_copies({}), 0.0);
}

TEST(PiecePicker, CandidatesComeFromTheFirstGroup)
{
    struct
    {
        std::string counts;
        std::string peer_has;
        std::string we_have;
        std::string active;
        unsigned min_count;
        std::vector<uint32_t> expect;
    } cases[] = {
        {"3113", "****", "    ", "    ", 1, {1, 2}},
        {"3113", "** *", "    ", "    ", 1, {1}},
        {"3113", "*  *", "    ", "    ", 1, {0, 3}},
        {"3113", "****", " *  ", "  * ", 1, {0, 3}},
        // The first piece: held by at least half of the peers.
        {"1515", "****", "    ", "    ", 5, {1, 3}},
        {"0000", "****", "    ", "    ", 1, {}},
    };
    for (const auto& c : cases)
    {
        auto rarest = rarest_for(c.counts, "", PRIORITY_RAREST_FIRST);
        std::vector<uint8_t> peer = bits_from(c.peer_has), have = bits_from(c.we_have);
        std::vector<bool> active;
        for (char a : c.active)
            active.push_back(a != ' ');
        auto found = rarest_candidates(rarest, peer.data(), have.data(), active, c.min_count);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expect) << c.counts << " '" << c.peer_has << "'";
    }
}

namespace
{
std::string layout(const local_piece_request& p)
{
    std::string s;
    for (const local_block_request& b : p.blocks)
        s += std::to_string(b.offset / 1000) + ":" + std::to_string(b.length) + b.peer_id + (b.received ? "+" : "") +
             " ";
    return s;
}
} // namespace

TEST(PiecePicker, JoiningFillsGapsThenAppendsThenDoublesInEndgame)
{
    local_piece_request p;
    p.size = 40000;
    auto made = join_piece(p, "A", false, 5, 7);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(layout(p), "0:16384A 16:16384A 32:7232A ");
    EXPECT_EQ(made[2].time, 7u);

    // A withdrawn middle block is asked again before anything else.
    p.blocks.erase(p.blocks.begin() + 1);
    made = join_piece(p, "B", false, 5, 8);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(layout(p), "0:16384A 16:16384B 32:7232A ");

    // Room for fewer requests than the piece needs.
    local_piece_request big;
    big.size = 5 * BLOCK_SIZE;
    EXPECT_EQ(join_piece(big, "A", false, 2, 0).size(), 2u);
    EXPECT_EQ(join_piece(big, "B", false, 5, 0).size(), 3u);
    EXPECT_EQ(join_piece(big, "C", false, 5, 0).size(), 0u);

    // End-game: one more request for every block that is neither received
    // nor already asked of this peer.
    p.blocks[0].received = true;
    made = join_piece(p, "C", true, 5, 9);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(layout(p), "0:16384A+ 16:16384B 16:16384C 32:7232A 32:7232C ");
    EXPECT_EQ(join_piece(p, "C", true, 5, 9).size(), 0u);
}

// The pending requests of a peer cover three seconds of its data: a peer at
// 10 MB/s 50 ms away gets hundreds, one that trickles keeps the floor of
// five, and nothing passes the cap.
TEST(RequestQueue, DepthFollowsTheRate)
{
    struct
    {
        uint64_t rate; // bytes per second
        unsigned depth;
    } cases[] = {
        {0, 5},                   // nothing known: the floor
        {16384, 5},               // one block a second: three blocks, the floor holds
        {65536, 12},              // 64 KiB/s
        {1000000, 183},           // 1 MB/s
        {1600000, 292},           // the old five-request bound at 50 ms
        {10000000, 400},          // faster than the cap covers
        {UINT64_MAX / 4000, 400}, // no overflow on absurd rates
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_target_for_rate(c.rate), c.depth) << c.rate;
}

// A peer that delivers `per_rtt` requests per round trip (its queue is the
// only limit: a fast link at a real round trip), blocks counted as they come.
// Returns the depth after `seconds`.
unsigned depth_after(unsigned rtt_ms, double seconds, unsigned link_blocks_per_s, request_queue& q)
{
    uint32_t now = 1000;
    const uint32_t end = now + uint32_t(seconds * 1000);
    while (now < end)
    {
        // One round trip: everything asked comes back, up to what the link
        // carries in that time.
        unsigned can = std::max(1u, link_blocks_per_s * rtt_ms / 1000);
        unsigned got = std::min(q.target(), can);
        for (unsigned i = 0; i < got; ++i)
            q.on_block(16384, now + rtt_ms * i / got);
        now += rtt_ms;
    }
    return q.target();
}

TEST(RequestQueue, GrowsFastAtTheStartAndSettlesOnTheRate)
{
    struct
    {
        unsigned rtt_ms;
        unsigned link_blocks_per_s;
        unsigned at_least; // depth after six seconds
        unsigned at_most;
    } cases[] = {
        // 20, 50 and 100 ms with a fast link: far more than five blocks per
        // round trip, up to the cap.
        {20, 4000, 300, 400},
        {50, 4000, 300, 400},
        {100, 4000, 300, 400},
        // A link of 100 blocks a second (1.6 MB/s): three seconds of it.
        {50, 100, 250, 330},
        // A trickle of five blocks a second keeps about the floor.
        {200, 5, 5, 20},
    };
    for (const auto& c : cases)
    {
        request_queue q;
        EXPECT_EQ(q.target(), MIN_PENDING_REQUESTS);
        unsigned d = depth_after(c.rtt_ms, 6.0, c.link_blocks_per_s, q);
        EXPECT_GE(d, c.at_least) << c.rtt_ms << " ms, " << c.link_blocks_per_s << " blocks/s";
        EXPECT_LE(d, c.at_most) << c.rtt_ms << " ms, " << c.link_blocks_per_s << " blocks/s";
    }
}

TEST(RequestQueue, ATimeOutHalvesTheDepthAndEndsTheStart)
{
    request_queue q;
    for (unsigned i = 0; i < 95; ++i)
        q.on_block(16384, 1000 + i);
    EXPECT_EQ(q.target(), 100u);
    EXPECT_TRUE(q.in_slow_start());
    q.on_timeout();
    EXPECT_EQ(q.target(), 50u);
    EXPECT_FALSE(q.in_slow_start());
    q.on_block(16384, 1200);
    EXPECT_EQ(q.target(), 50u) << "no growth per block once the start is over";
    for (int i = 0; i < 10; ++i)
        q.on_timeout();
    EXPECT_EQ(q.target(), MIN_PENDING_REQUESTS);
}

namespace
{
// Runs a script on a queue of a peer's requests: "+a" queues request a (the
// letter picks the piece), "-a" cancels it, "." serves the oldest. Returns
// the letters served, in order.
std::string run_requests(remote_request_queue& q, const std::string& script)
{
    std::string served;
    for (size_t i = 0; i < script.size(); ++i)
    {
        const char op = script[i];
        if (op == '.')
        {
            if (const remote_block_request* r = q.front())
            {
                served += static_cast<char>('a' + r->index);
                q.pop_front();
            }
            continue;
        }
        if (op != '+' && op != '-')
            continue;
        const remote_block_request r{static_cast<uint32_t>(script[++i] - 'a'), 0, 16384};
        if (op == '+')
            q.push_back(r);
        else
            q.cancel(r);
    }
    return served;
}
} // namespace

// Requests are served in the order asked; a cancel removes every queued copy
// of its request and nothing else; a request asked again after its cancel
// is served again.
TEST(RemoteRequests, ServedInOrderAndCancelledByWhatTheyAsk)
{
    struct
    {
        const char* script;
        const char* served;
        size_t left;
    } cases[] = {
        {"+a+b+c...", "abc", 0}, {"+a+b+c-b...", "ac", 0}, {"+a+b+a-a..", "b", 0}, {"+a-a+a.", "a", 0},
        {"+a+b-a+a..", "ba", 0}, {"+a-c-c.", "a", 0},      {"-a+a.", "a", 0},      {"+a+b+c-a-b-c.", "", 0},
        {"+a+a+a", "", 3},       {"+a+b.+c-b", "a", 1},
    };
    for (const auto& c : cases)
    {
        remote_request_queue q;
        EXPECT_EQ(run_requests(q, c.script), c.served) << c.script;
        EXPECT_EQ(q.size(), c.left) << c.script;
        EXPECT_EQ(q.empty(), c.left == 0) << c.script;
    }

    // Piece, offset and length all name the request.
    remote_request_queue q;
    q.push_back({1, 16384, 16384});
    EXPECT_FALSE(q.cancel({1, 16384, 8192}));
    EXPECT_FALSE(q.cancel({1, 0, 16384}));
    EXPECT_FALSE(q.cancel({0, 16384, 16384}));
    EXPECT_TRUE(q.contains({1, 16384, 16384}));
    EXPECT_TRUE(q.cancel({1, 16384, 16384}));
    EXPECT_FALSE(q.contains({1, 16384, 16384}));
    EXPECT_EQ(q.front(), nullptr);
}

// A peer decides how many cancels it sends: one that matches nothing touches
// no queued request, and requests cancelled without end while nothing is
// served neither grow the line nor cost more than a few visits each.
TEST(RemoteRequests, CancelFloodsCostNoScan)
{
    remote_request_queue q;
    for (uint32_t i = 0; i < MAX_QUEUED_REQUESTS; ++i)
        q.push_back({i / 2, (i % 2) * 16384, 16384});
    for (uint32_t i = 0; i < 100000; ++i)
        q.cancel({i % 5000, 8192, 16384});
    EXPECT_EQ(q.work(), 0u);
    EXPECT_EQ(q.size(), MAX_QUEUED_REQUESTS);

    const uint64_t rounds = 100000;
    for (uint32_t i = 0; i < rounds; ++i)
    {
        q.push_back({9999, i % 64 * 16384, 16384});
        q.cancel({9999, i % 64 * 16384, 16384});
    }
    EXPECT_EQ(q.size(), MAX_QUEUED_REQUESTS);
    EXPECT_LE(q.line_length(), 2 * MAX_QUEUED_REQUESTS + 1024);
    EXPECT_LE(q.work(), 3 * rounds);

    // Serving the rest visits each live request once, and what gaps remain.
    const uint64_t before = q.work();
    size_t served = 0;
    while (q.front())
    {
        q.pop_front();
        ++served;
    }
    EXPECT_EQ(served, MAX_QUEUED_REQUESTS);
    EXPECT_LE(q.work() - before, 2 * MAX_QUEUED_REQUESTS + 1024);
    EXPECT_EQ(q.line_length(), 0u);
}

// Connections in their handshake are written as the letters of their
// addresses, oldest first ("aab": two from a, then one from b). The verdict
// for a newcomer: "room", or the position of the connection that gives way.
TEST(HandshakeDoors, SharedBetweenAddresses)
{
    struct
    {
        const char* held;
        char newcomer;
        size_t slots;
        const char* verdict;
    } cases[] = {
        {"", 'a', 8, "room"},      // nobody holds any
        {"aaa", 'a', 8, "room"},   // below its half
        {"aaaa", 'a', 8, "0"},     // at its half: its own oldest goes
        {"baaaa", 'a', 8, "1"},    //   whatever others hold
        {"aaaab", 'b', 8, "room"}, // others still find room
        {"aaaabbbb", 'c', 8, "0"}, // full: the most, the oldest among equals
        {"bbbbaaaa", 'c', 8, "0"}, //   whichever address that is
        {"abbbaaac", 'c', 8, "0"}, // a holds four, b three
        {"bbbaaaac", 'c', 8, "3"}, //   a's oldest is the fourth
        {"aabbccdd", 'a', 8, "0"}, // as many as any: its own oldest
        {"aabbccdd", 'd', 8, "6"}, //   also when it is the newest address
        {"abcdefgh", 'i', 8, "0"}, // a crowd of one each: the oldest
        {"abcdefgh", 'h', 8, "7"}, //   but its own first
        {"a", 'b', 1, "0"},        // one slot: the newcomer takes it
    };
    for (const auto& c : cases)
    {
        std::vector<incoming_peer> held(strlen(c.held));
        for (size_t i = 0; i < held.size(); ++i)
            held[i].ip = std::string(1, c.held[i]);
        const size_t d = choose_door(held, std::string(1, c.newcomer), c.slots);
        const std::string verdict = d == ROOM_FOR_NEWCOMER ? "room" : std::to_string(d);
        EXPECT_EQ(verdict, c.verdict) << c.held << " + " << c.newcomer;
    }
}

TEST(Choker, SixSendersGiveFourRegularAndOneOptimistic)
{
    std::vector<choke_facts> peers(6);
    for (size_t i = 0; i < peers.size(); ++i)
    {
        peers[i].peer_interested = true;
        peers[i].missing_pieces = true;
        peers[i].am_interested = true;
        peers[i].down_rate = static_cast<uint32_t>(100 * (i + 1));
    }
    for (uint32_t r = 0; r < 8; ++r)
    {
        choke_plan plan = plan_unchokes(peers, false, r);
        EXPECT_EQ(plan.regular, (std::vector<bool>{false, false, true, true, true, true}));
        ASSERT_TRUE(plan.new_optimistic == 0 || plan.new_optimistic == 1);
    }
    // A held optimistic slot stays; no new draw.
    peers[0].optimistic = true;
    EXPECT_EQ(plan_unchokes(peers, false, 0).new_optimistic, -1);
    // Becoming a regular unchoke frees the slot.
    peers[0].down_rate = 1000;
    choke_plan plan = plan_unchokes(peers, false, 0);
    EXPECT_TRUE(plan.regular[0]);
    EXPECT_EQ(plan.new_optimistic, 1);
}

TEST(Choker, CandidatesAndOrders)
{
    choke_facts base;
    base.peer_interested = true;
    base.missing_pieces = true;
    base.am_interested = true;
    base.down_rate = 10;
    struct
    {
        const char* what;
        void (*change)(choke_facts&);
        bool complete;
        bool regular;
    } cases[] = {
        {"giving peer", [](choke_facts&) {}, false, true},
        {"not interested", [](choke_facts& f) { f.peer_interested = false; }, false, false},
        {"has everything", [](choke_facts& f) { f.missing_pieces = false; }, false, false},
        {"snubbed", [](choke_facts& f) { f.snubbed = true; }, false, false},
        {"gives nothing", [](choke_facts& f) { f.down_rate = 0; }, false, false},
        {"gives nothing, owed", [](choke_facts& f) { f.down_rate = 0, f.downloaded = 5; }, false, true},
        {"we are not interested", [](choke_facts& f) { f.am_interested = false; }, false, false},
        {"seeding: anyone interested", [](choke_facts& f) { f.down_rate = 0, f.am_interested = false; }, true, true},
    };
    for (const auto& c : cases)
    {
        choke_facts f = base;
        c.change(f);
        EXPECT_EQ(plan_unchokes({f}, c.complete, 0).regular[0], c.regular) << c.what;
    }

    // Seeding unchokes by our upload rate to each peer.
    std::vector<choke_facts> seeding(5, base);
    for (size_t i = 0; i < seeding.size(); ++i)
        seeding[i].up_rate = i == 2 ? 1 : 100;
    choke_plan plan = plan_unchokes(seeding, true, 0);
    EXPECT_EQ(plan.regular, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(plan.new_optimistic, 2);

    // Equal rates: indebted first, then interested, then lower ratio.
    choke_sorter a{0, 5, false, 0.5}, b{1, 5, true, 2.0}, c{2, 5, true, 3.0}, d{3, 6, false, 9};
    EXPECT_LT(unchoke_sorter(d, a), 0);
    EXPECT_LT(unchoke_sorter(a, b), 0);
    EXPECT_LT(unchoke_sorter(b, c), 0);
    choke_sorter e{4, 5, false, 2.0};
    EXPECT_LT(unchoke_sorter(b, e), 0);
    EXPECT_LT(opt_unchoke_sorter(e, c), 0); // lower ratio before interest

    EXPECT_EQ(get_updown_ratio(0, 0, false), 0);
    EXPECT_EQ(get_updown_ratio(5, 0, false), 1000);
    EXPECT_EQ(get_updown_ratio(5, 4, false), 1.25);
    EXPECT_EQ(get_updown_ratio(5, 4, true), 1000);
    EXPECT_TRUE(indebted(0.99));
    EXPECT_FALSE(indebted(1));
}

TEST(Choker, OptimisticDrawWeights)
{
    // Two candidates: weights 3 and 1.
    std::map<size_t, int> two;
    for (uint32_t r = 0; r < 4; ++r)
        ++two[draw_optimistic_position(2, r)];
    EXPECT_EQ(two[0], 3);
    EXPECT_EQ(two[1], 1);
    // n candidates: 3(n-1), 3(n-1)-2, ... n-1 over a total of 2n(n-1).
    for (size_t n = 3; n <= 7; ++n)
    {
        std::vector<int> seen(n, 0);
        for (uint32_t r = 0; r < 2 * n * (n - 1); ++r)
            ++seen[draw_optimistic_position(n, r)];
        for (size_t pos = 0; pos < n; ++pos)
            EXPECT_EQ(seen[pos], int(3 * (n - 1) - 2 * pos)) << n << " " << pos;
    }
    EXPECT_EQ(draw_optimistic_position(1, 12345), 0u);
}

TEST(LeechResistance, Cases)
{
    // Pieces of 1000 bytes; the torrent has downloaded nothing, so any
    // upload puts it over ratio.
    struct
    {
        const char* what;
        bool optimistic, interested;
        uint64_t torrent_up, paid, free, downloaded;
        size_t d, p, f; // blocks in the download, paid and free logs
        uint32_t up_rate, before_opt;
        bool refused;
    } cases[] = {
        {"under ratio", false, true, 0, 9, 0, 0, 0, 0, 0, 0, 0, false},
        {"r > 1.25, nothing coming", false, true, 9, 13, 0, 10, 0, 0, 0, 0, 0, true},
        {"r > 1.25, giving enough", false, true, 9, 13, 0, 10, 4, 2, 0, 0, 0, false},
        {"r > 1.25, 0.75 reached", false, true, 9, 13, 0, 10, 4, 3, 0, 0, 0, true},
        // 1.25 exactly takes the gentler rule: 3 < trunc(0.9 * 4 + 0.5) = 4.
        {"r = 1.25", false, true, 9, 5, 0, 4, 4, 3, 0, 0, 0, false},
        {"r = 1.25, 0.9 reached", false, true, 9, 5, 0, 4, 4, 4, 0, 0, 0, true},
        {"r <= 1", false, true, 9, 4, 0, 4, 0, 0, 0, 0, 0, false},
        // Optimistic: three pieces' worth sent, nothing back.
        {"optimistic leech we want", true, true, 0, 0, 3000, 0, 0, 0, 1, 50, 0, true},
        {"optimistic leech, under ratio", true, false, 0, 0, 3000, 0, 0, 0, 1, 50, 0, false},
        {"optimistic leech, over ratio", true, false, 1, 0, 3000, 0, 0, 0, 1, 50, 0, true},
        {"optimistic, quiet logs", true, true, 0, 0, 3000, 0, 0, 0, 0, 50, 0, false},
        {"optimistic, gave as much before", true, true, 0, 0, 3000, 0, 0, 0, 1, 50, 50, false},
        {"optimistic, two pieces only", true, true, 0, 0, 2999, 0, 0, 0, 1, 50, 0, false},
    };
    for (const auto& c : cases)
    {
        leech_facts f;
        f.optimistic = c.optimistic;
        f.am_interested = c.interested;
        f.torrent_uploaded = c.torrent_up;
        f.ul_paid = c.paid;
        f.ul_free = c.free;
        f.downloaded = c.downloaded;
        f.down_entries = c.d;
        f.paid_entries = c.p;
        f.free_entries = c.f;
        f.piece_length = 1000;
        f.up_rate = c.up_rate;
        f.down_rate_before_opt = c.before_opt;
        bool over = false;
        EXPECT_EQ(is_leecher(f, over), c.refused) << c.what;
        EXPECT_EQ(over, c.torrent_up > 0) << c.what;
        // A complete torrent never refuses.
        f.complete = true;
        EXPECT_FALSE(is_leecher(f, over)) << c.what;
    }
}

TEST(TransferLog, RatesOverTwentySeconds)
{
    torrent_peer p;
    p.m_down_log.add(16384, 1000);
    p.m_down_log.add(16384, 15000);
    p.m_paid_log.add(10, 15000);
    p.m_free_log.add(9, 15000);
    p.trim_logs(21000);
    EXPECT_EQ(p.get_xfer_rate(false), 1638u); // 32768 * 0.05 + 0.5
    EXPECT_EQ(p.get_xfer_rate(true), 1u);
    p.trim_logs(21001);
    EXPECT_EQ(p.m_down_log.entries(), 1u);
    EXPECT_EQ(p.get_xfer_rate(false), 819u);
    EXPECT_EQ(p.m_down_rate, 819u);
    EXPECT_TRUE(is_local_address("192.168.1.2"));
    EXPECT_TRUE(is_local_address("10.1.2.3"));
    EXPECT_FALSE(is_local_address("127.0.0.1"));
    EXPECT_FALSE(is_local_address("100.1.2.3"));
}

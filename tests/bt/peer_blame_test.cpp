// The peer protocol when data fails the hash check: who is blamed, what a
// ban by address keeps out, and how a piece that failed with several
// senders is fetched again from one.
#include "tests/bt/peer_protocol_fixture.h"

#include <deque>
#include <functional>

using namespace peer_protocol;

namespace
{
const std::string BAN_LINE = " for this session: it sent data that failed the hash check";

class PeerBlame : public PeerProtocol
{
protected:
    // A peer the test plays: what it was asked, and how it answers.
    struct player
    {
        std::string id;
        fake_peer p;
        // Blocks sent damaged.
        std::function<bool(const peer_message&)> damage = [](const peer_message&) { return false; };
        bool hold = false;             // asked blocks wait until it is released
        bool wrong_length_too = false; // each block also comes a byte too long, first
        bool backwards = false;        // answers the latest requests first
        std::vector<peer_message> asked;
        std::vector<peer_message> unanswered;
        size_t haves = 0;
    };

    player& join(const std::string& id, const std::string& ip, uint8_t bits)
    {
        players.emplace_back();
        player& pl = players.back();
        pl.id = id;
        pl.p = add(id, ip);
        pl.p.msg(bitfield(bits));
        pl.p.msg(make_simple_msg(MSG_UNCHOKE));
        return pl;
    }

    // Two steps, then every player still connected answers what it holds.
    void round()
    {
        pump(2);
        for (player& pl : players)
        {
            for (const std::string& m : pl.p.messages())
            {
                if (!m.empty() && m[0] == char(MSG_HAVE))
                    ++pl.haves;
                if (!m.empty() && m[0] == char(MSG_REQUEST))
                {
                    pl.asked.push_back(request_of(m));
                    pl.unanswered.push_back(pl.asked.back());
                }
            }
            if (pl.hold || !peer(pl.id))
                continue;
            // A few at a time, so the socket pair never fills while the
            // engine, on this thread, cannot read.
            const size_t count = pl.unanswered.size();
            size_t n = 0;
            for (; n < count && n < 4; ++n)
            {
                const peer_message& r = pl.unanswered[pl.backwards ? count - 1 - n : n];
                std::string block = requested_block(r);
                if (pl.damage(r))
                    block[10] ^= 1;
                // A block of the wrong length is ignored.
                if (pl.wrong_length_too)
                    pl.p.msg(make_piece_header(r.index, r.offset) + block + "x");
                pl.p.msg(make_piece_header(r.index, r.offset) + block);
            }
            if (pl.backwards)
                pl.unanswered.resize(count - n);
            else
                pl.unanswered.erase(pl.unanswered.begin(), pl.unanswered.begin() + static_cast<long>(n));
        }
        for (const std::string& line : torrent->get_connect_log())
            log.push_back(line);
    }
    template <class F> void rounds_until(F done, int max = 100)
    {
        for (int i = 0; i < max && !done(); ++i)
            round();
    }
    bool has(uint32_t piece) const { return get_piece_val(torrent->get_have_bits().data(), piece); }
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    static std::function<bool(const peer_message&)> damage_once(uint32_t piece)
    {
        auto done = std::make_shared<bool>(false);
        return [done, piece](const peer_message& r)
        {
            const bool now = !*done && r.index == piece;
            *done = *done || now;
            return now;
        };
    }

    std::deque<player> players;
    std::vector<std::string> log;
};

TEST_F(PeerBlame, PeerSendingCorruptPiecesIsBannedByAddress)
{
    open("0000");
    player& liar = join(id20("-XX0001-"), "127.0.0.9", 0xf0);
    liar.damage = [](const peer_message&) { return true; };
    rounds_until([&] { return !peer(liar.id); }, 50);
    EXPECT_EQ(peer(liar.id), nullptr);
    EXPECT_EQ(torrent->get_hash_fails(), 1u) << "banned at the first piece that it alone sent and that failed";
    EXPECT_TRUE(logged("Banned 127.0.0.9" + BAN_LINE));
    EXPECT_TRUE(logged("Disconnecting 127.0.0.9 (Unknown (-XX0) v0.0.0.1): Sent data that failed the hash check"));
    EXPECT_TRUE(torrent->is_banned("127.0.0.9"));
    EXPECT_FALSE(torrent->is_complete());

    // It is not taken back under another port and peer id, whether it calls
    // again or the tracker names it.
    incoming_peer again;
    again.ip = "127.0.0.9";
    again.port = 7000;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    again.sock = sv[0];
    again.in = make_handshake(hash, id20("-XX0002-"));
    EXPECT_TRUE(torrent->take_incoming_peer(again));
    EXPECT_EQ(again.sock, -1);
    close(sv[1]);
    // Said once: an attacker that calls again at once would fill the log.
    for (int i = 0; i < 2; ++i)
    {
        incoming_peer more;
        more.ip = "127.0.0.9";
        more.port = 7002 + i;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        more.sock = sv[0];
        more.in = make_handshake(hash, id20("-XX000" + std::to_string(4 + i) + "-"));
        EXPECT_TRUE(torrent->take_incoming_peer(more));
        EXPECT_EQ(more.sock, -1);
        close(sv[1]);
    }
    const std::list<std::string> refusals = torrent->get_connect_log();
    EXPECT_EQ(refusals, std::list<std::string>{"Refused 127.0.0.9:7000: sent corrupt data before (later calls from it "
                                               "are refused without a line)"});
    tracker_peer_info named;
    named.ip = "127.0.0.9";
    named.port = 7001;
    torrent->connect_peer(&named);
    EXPECT_EQ(torrent->get_pending_count(), 0u);
    pump();
    EXPECT_EQ(peer(id20("-XX0002-")), nullptr);
    // Another address is taken as before.
    add(id20("-XX0003-"), "127.0.0.10");
    EXPECT_NE(peer(id20("-XX0003-")), nullptr);
}

// A failed piece that came from one peer alone bans that peer only: the
// other, which sent nothing of it, delivers the rest and then the piece.
TEST_F(PeerBlame, DownloadsVerifiesAndRefetchesAFailedPiece)
{
    open("0000");
    player& bad = join(id20("-AZ2504-"), "127.0.0.2", 0x80); // only piece 0
    bad.damage = damage_once(0);
    player& good = join(id20("-LT0100-"), "127.0.0.3", 0x70);
    good.wrong_length_too = true;
    rounds_until([&] { return !peer(bad.id); });
    EXPECT_TRUE(torrent->is_banned("127.0.0.2"));
    EXPECT_EQ(torrent->get_hash_fails(), 1u);
    good.p.msg(make_have_msg(0));
    rounds_until([&] { return torrent->is_complete(); });
    ASSERT_TRUE(torrent->is_complete());
    EXPECT_FALSE(torrent->is_banned("127.0.0.3"));
    EXPECT_EQ(torrent->get_hash_fails(), 1u);
    EXPECT_EQ(torrent->get_pieces_got(), 4u);
    EXPECT_EQ(torrent->get_bytes_left(), 0u);
    EXPECT_EQ(torrent->get_session_downloaded(), data.size() + PIECE);
    round();
    // Every piece is announced (the last one's have leaves in the step that
    // completed it), then a seeder, of no use to a complete torrent, is
    // dropped in that same step.
    EXPECT_EQ(good.haves, 4u);
    EXPECT_TRUE(logged("Disconnecting 127.0.0.3 (libTorrent v0.1.0.0): unwanted seeder"));
    torrent.reset();
    EXPECT_EQ(read_file(data_path), data);
}

// Each piece is hashed as its blocks arrive: one that comes in order is
// checked without a byte read back from the disk. Blocks that come ahead of
// their turn are kept in memory, a few, or read back once the gap before
// them is filled, so a peer that answers its latest requests first still
// delivers every piece intact, and a block it damaged fails its piece just
// the same.
TEST_F(PeerBlame, PiecesAreHashedAsTheirBlocksArriveInAnyOrder)
{
    struct order_case
    {
        const char* name;
        uint32_t blocks_per_piece;
        bool backwards;
        bool damage;
        bool read_back; // some blocks came ahead beyond what is kept
    };
    for (const order_case c :
         {order_case{"in order", 8, false, false, false}, order_case{"backwards, kept", 8, true, false, false},
          order_case{"backwards, more than is kept", 128, true, false, true},
          order_case{"backwards, one block damaged", 8, true, true, false}})
    {
        SCOPED_TRACE(c.name);
        players.clear();
        open("0000", c.blocks_per_piece * 16384);
        player& sender = join(id20("-AZ2504-"), "127.0.0.2", 0xf0);
        sender.backwards = c.backwards;
        if (c.damage)
            sender.damage = [](const peer_message& r) { return r.index == 2 && r.offset == 16384; };
        rounds_until([&] { return torrent->is_complete() || !peer(sender.id); }, 2000);
        if (c.damage)
        {
            EXPECT_EQ(torrent->get_hash_fails(), 1u);
            EXPECT_TRUE(torrent->is_banned("127.0.0.2"));
            EXPECT_FALSE(has(2));
            continue;
        }
        ASSERT_TRUE(torrent->is_complete());
        EXPECT_EQ(torrent->get_hash_fails(), 0u);
        EXPECT_EQ(torrent->get_check_read_back() > 0, c.read_back) << torrent->get_check_read_back();
        EXPECT_LT(torrent->get_check_read_back(), data.size());
        torrent.reset();
        EXPECT_EQ(read_file(data_path), data);
    }
}

// Piece 1 comes from a peer that has proved itself (it delivered piece 0)
// and from a newcomer that damages one block. The failed copy blames nobody
// yet; the piece is fetched again from the proven peer alone. That peer
// chokes half-way: what it sent of the new copy is thrown away, and one
// other peer fetches the piece whole. Once a copy passes, only the sender of
// the block that differs is banned.
TEST_F(PeerBlame, PieceThatFailedWithSeveralSendersComesAgainFromOneAndBlamesOnlyTheBadBlock)
{
    open("0000", 8 * 16384);
    player& proven = join(id20("-AZ2504-"), "127.0.0.2", 0x80);
    rounds_until([&] { return has(0); });
    ASSERT_TRUE(has(0));
    // The newcomer starts piece 1 and waits with its answers until the proven
    // peer has joined it.
    player& liar = join(id20("-XX0001-"), "127.0.0.3", 0x40);
    liar.damage = damage_once(1);
    liar.hold = true;
    round();
    ASSERT_FALSE(liar.asked.empty());
    proven.p.msg(make_have_msg(1));
    round();
    ASSERT_TRUE(
        std::any_of(proven.asked.begin(), proven.asked.end(), [](const peer_message& r) { return r.index == 1; }));
    liar.hold = false;
    rounds_until([&] { return torrent->get_hash_fails() > 0; });
    ASSERT_EQ(torrent->get_hash_fails(), 1u);
    EXPECT_TRUE(torrent->is_banned("127.0.0.3") == false && peer(liar.id)) << "nobody is blamed yet";
    player& other = join(id20("-LT0100-"), "127.0.0.4", 0x40);

    // The proven peer alone is asked for the piece again; it chokes after
    // its first answers.
    const size_t liar_before = liar.asked.size();
    const size_t other_before = other.asked.size();
    proven.hold = true;
    round();
    round();
    EXPECT_EQ(liar.asked.size(), liar_before);
    EXPECT_EQ(other.asked.size(), other_before);
    const size_t proven_before = proven.unanswered.size();
    ASSERT_GT(proven_before, 0u);
    for (const peer_message& r : proven.unanswered)
        EXPECT_EQ(r.index, 1u);
    proven.unanswered.resize(2);
    proven.hold = false;
    round();
    proven.p.msg(make_simple_msg(MSG_CHOKE));
    proven.hold = true;
    round();

    // One of the others fetches all eight blocks; the other gets none.
    rounds_until([&] { return has(1); });
    ASSERT_TRUE(has(1));
    std::vector<uint32_t> offsets;
    size_t askers = 0;
    for (const player* pl : {&liar, &other})
    {
        const size_t from = pl == &liar ? liar_before : other_before;
        askers += pl->asked.size() > from;
        for (size_t i = from; i < pl->asked.size(); ++i)
            if (pl->asked[i].index == 1)
                offsets.push_back(pl->asked[i].offset);
    }
    EXPECT_EQ(askers, 1u);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    EXPECT_EQ(offsets.size(), 8u);
    EXPECT_EQ(torrent->get_hash_fails(), 1u);
    round();
    EXPECT_TRUE(logged("Banned 127.0.0.3" + BAN_LINE));
    EXPECT_TRUE(torrent->is_banned("127.0.0.3"));
    EXPECT_FALSE(torrent->is_banned("127.0.0.2"));
    EXPECT_FALSE(torrent->is_banned("127.0.0.4"));
    EXPECT_NE(peer(proven.id), nullptr);
    EXPECT_NE(peer(other.id), nullptr);
    EXPECT_EQ(peer(liar.id), nullptr);
}
// A one-piece torrent is in end-game from its first request, where every
// peer is asked for every block; the copy fetched again after a failure is
// still asked of one peer only.
TEST_F(PeerBlame, InEndGameAPieceFetchedAgainFromOneSourceIsAskedOfNoOther)
{
    open("0", 8 * 16384);
    player& a = join(id20("-AZ2504-"), "127.0.0.2", 0x80);
    a.damage = damage_once(0);
    join(id20("-LT0100-"), "127.0.0.3", 0x80);
    rounds_until([&] { return torrent->get_hash_fails() > 0; });
    ASSERT_EQ(torrent->get_hash_fails(), 1u);
    ASSERT_TRUE(torrent->is_endgame());
    ASSERT_NE(peer(a.id), nullptr) << "the first copy came from both";
    // Every request of the copy under way goes to its one source.
    size_t rounds_watched = 0;
    for (int i = 0; i < 100 && !torrent->is_complete(); ++i, round())
    {
        for (const local_piece_request& e : torrent->get_active_pieces())
        {
            ++rounds_watched;
            EXPECT_TRUE(e.one_source);
            for (const local_block_request& r : e.blocks)
                EXPECT_EQ(r.peer_id, e.owner);
        }
    }
    EXPECT_GT(rounds_watched, 0u);
    ASSERT_TRUE(torrent->is_complete());
    EXPECT_TRUE(torrent->is_banned("127.0.0.2"));
    EXPECT_FALSE(torrent->is_banned("127.0.0.3"));
    torrent.reset();
    EXPECT_EQ(read_file(data_path), data);
}
} // namespace

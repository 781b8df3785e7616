// The peer protocol against scripted peers: a ready torrent on real data
// files, peers that are socket pairs or loopback connections whose other end
// the test writes raw bytes to, and a manual clock for every time rule.
#include "bt/incoming_peers.h"
#include "bt/peer_wire.h"
#include "bt/qor_torrent.h"
#include "net/qor_net.h"
#include "net/qor_server.h"
#include "support/qor_timer.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using testutil::read_file;
using testutil::scratch_dir;

namespace
{
const std::string PREFIX = "-OL0001-";
constexpr uint32_t PIECE = 32768;
constexpr uint32_t START = 50000000;

std::string payload(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

std::string id20(const std::string& start)
{
    return start + std::string(20 - start.size(), '0' + static_cast<char>(start.size() % 10));
}

std::string framed(const std::string& body)
{
    return uint2bige32(static_cast<uint32_t>(body.size())) + body;
}

// The far end of one peer connection, played by the test.
struct fake_peer
{
    int fd = -1;
    std::string in; // bytes from the engine not yet taken
    bool handshake_seen = false;

    void send(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    void msg(const std::string& body) const { send(framed(body)); }
    void drain()
    {
        char buf[65536];
        for (;;)
        {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
        }
    }
    // Complete messages received so far (keep-alives as empty strings).
    std::vector<std::string> messages()
    {
        drain();
        std::vector<std::string> out;
        if (!handshake_seen)
        {
            if (in.size() < HANDSHAKE_LENGTH)
                return out;
            in.erase(0, HANDSHAKE_LENGTH);
            handshake_seen = true;
        }
        while (in.size() >= 4)
        {
            uint32_t len = bige2uint32(reinterpret_cast<const uint8_t*>(in.data()));
            if (in.size() < 4 + len)
                break;
            out.push_back(in.substr(4, len));
            in.erase(0, 4 + len);
        }
        return out;
    }
};

std::vector<std::string> of_type(const std::vector<std::string>& msgs, uint8_t id)
{
    std::vector<std::string> out;
    for (const std::string& m : msgs)
        if (!m.empty() && static_cast<uint8_t>(m[0]) == id)
            out.push_back(m);
    return out;
}

class PeerProtocol : public ::testing::Test
{
protected:
    void SetUp() override { qor_clock::use_manual(START); }
    void TearDown() override
    {
        torrent.reset();
        for (int fd : m_fds)
            close(fd);
        qor_clock::use_real();
    }

    // A torrent of `pieces` pieces (the last one 7232 bytes short of
    // nothing: 7232 bytes long) with the pieces marked in `have` on disk.
    void open(const std::string& have, uint32_t piece_length = PIECE)
    {
        size_t pieces = have.size();
        data = payload((pieces - 1) * piece_length + (piece_length == PIECE ? 7232 : piece_length));
        std::vector<btfixture::file> files = {{"", data}};
        std::string meta = btfixture::make_torrent("data.bin", files, piece_length, true);
        std::string on_disk = data;
        for (size_t i = 0; i < pieces; ++i)
            if (have[i] != '1')
                for (size_t b = i * piece_length; b < std::min<size_t>((i + 1) * piece_length, data.size()); ++b)
                    on_disk[b] = static_cast<char>(on_disk[b] ^ 0x5a);
        // Each torrent in its own directory: a closed one leaves a resume file.
        std::string where = dir.path() + "/" + std::to_string(m_opened++);
        btfixture::write_files(where, "data.bin", {{"", on_disk}}, true);
        torrent = std::make_unique<qor_torrent>(6881, PREFIX, "test");
        ASSERT_EQ(btfixture::verify(*torrent, meta, where), have);
        data_path = where + "/data.bin";
        hash = torrent->get_info_hash();
    }

    // A connected peer handed over as the group does after its handshake.
    // `queued` stands for more of our stream waiting to go out.
    fake_peer add(const std::string& peer_id, const std::string& ip = "127.0.0.1", const std::string& queued = "")
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        m_fds.push_back(sv[1]);
        incoming_peer in;
        in.ip = ip;
        in.port = m_next_port++;
        in.sock = sv[0];
        in.in = make_handshake(hash, peer_id);
        in.out = torrent->create_handshake() + queued;
        EXPECT_TRUE(torrent->take_incoming_peer(in));
        fake_peer p;
        p.fd = sv[1];
        return p;
    }

    // One torrent step; an announce that fails (nobody listens on the
    // tracker port) ends that step early, so the step is made again.
    void step(unsigned up = qor_torrent::UNLIMITED, unsigned down = qor_torrent::UNLIMITED)
    {
        std::string err;
        bool busy = false;
        if (!torrent->update(up, down, up_used, down_used, busy, err))
        {
            ASSERT_TRUE(err.find("racker") != std::string::npos) << err;
            ASSERT_TRUE(torrent->update(up, down, up_used, down_used, busy, err)) << err;
        }
    }
    void pump(int steps = 4)
    {
        for (int i = 0; i < steps; ++i)
            step();
    }
    // Moves the clock in steps of at most 5 seconds, stepping the torrent
    // twice each time: what the peer maintenance queues goes out with the
    // next step's sending pass.
    void advance(uint32_t ms)
    {
        while (ms > 0)
        {
            uint32_t d = std::min<uint32_t>(ms, 5000);
            qor_clock::advance(d);
            ms -= d;
            step();
            step();
        }
    }

    // Reasons of the peers dropped since the last call.
    std::vector<std::string> drops()
    {
        std::vector<std::string> out;
        for (const std::string& line : torrent->get_connect_log())
            if (line.rfind("Disconnecting ", 0) == 0)
                out.push_back(line.substr(line.find(": ") + 2));
        return out;
    }

    torrent_peer* peer(const std::string& id) { return torrent->find_peer(id); }

    scratch_dir dir;
    std::string data;
    std::string data_path;
    std::string hash;
    std::unique_ptr<qor_torrent> torrent;
    unsigned up_used = 0;
    unsigned down_used = 0;

private:
    std::vector<int> m_fds;
    uint32_t m_next_port = 40000;
    int m_opened = 0;
};

std::string bitfield(uint8_t bits)
{
    return std::string(1, char(MSG_BITFIELD)) + std::string(1, static_cast<char>(bits));
}
} // namespace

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
        fake_peer q = add(id20("-LT0100-"));
        q.msg(bitfield(0x00));
        q.msg(make_simple_msg(MSG_INTERESTED));
        advance(10000);
        ASSERT_TRUE(peer(id20("-LT0100-"))->m_am_unchoking);
        q.msg(make_block_msg(MSG_REQUEST, c.index, c.offset, c.length));
        pump();
        EXPECT_EQ(drops(), std::vector<std::string>{"block request too big"});
    }
}

// A leecher that never reads and keeps asking: its queue stops growing at
// the cap, it stays connected, and what was queued is still served.
TEST_F(PeerProtocol, RequestsOfAPeerThatNeverReadsAreBounded)
{
    open("1111");
    const std::string id = id20("-AZ2504-");
    fake_peer p = add(id);
    p.msg(bitfield(0x00));
    p.msg(make_simple_msg(MSG_INTERESTED));
    pump();
    advance(10000);
    ASSERT_TRUE(peer(id)->m_am_unchoking);
    p.messages();

    const int sent = 3000;
    std::string stream;
    for (int i = 0; i < sent; ++i)
        stream += framed(make_block_msg(MSG_REQUEST, i % 4 == 3 ? 2 : i % 4, 0, 16384));
    p.send(stream);
    size_t most = 0;
    for (int i = 0; i < sent + 50; ++i)
    {
        pump(1);
        ASSERT_NE(peer(id), nullptr);
        most = std::max(most, peer(id)->m_requests.size());
    }
    EXPECT_EQ(most, MAX_QUEUED_REQUESTS);

    // Cancelling one kind of request removes every queued copy of it.
    p.msg(make_block_msg(MSG_CANCEL, 2, 0, 16384));
    pump(1);
    for (const remote_block_request& r : peer(id)->m_requests)
        EXPECT_NE(r.index, 2u);

    size_t blocks = 0;
    for (int i = 0; i < 2000 && !peer(id)->m_requests.empty(); ++i)
    {
        pump(1);
        blocks += of_type(p.messages(), MSG_PIECE).size();
    }
    EXPECT_TRUE(peer(id)->m_requests.empty());
    EXPECT_LT(blocks, static_cast<size_t>(sent));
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

TEST_F(PeerProtocol, PeerSendingCorruptPiecesIsDroppedAndRefused)
{
    open("0000");
    const std::string liar = id20("-XX0001-");
    fake_peer p = add(liar);
    p.msg(bitfield(0xf0));
    p.msg(make_simple_msg(MSG_UNCHOKE));
    for (int round = 0; round < 50 && peer(liar); ++round)
    {
        pump(2);
        for (const std::string& m : p.messages())
        {
            if (m.empty() || m[0] != char(MSG_REQUEST) || !peer(liar))
                continue;
            const auto* b = reinterpret_cast<const uint8_t*>(m.data());
            uint32_t index = bige2uint32(b + 1), offset = bige2uint32(b + 5), length = bige2uint32(b + 9);
            std::string block = data.substr(index * PIECE + offset, length);
            block[0] ^= 1; // every block damaged
            p.msg(make_piece_header(index, offset) + block);
        }
    }
    EXPECT_EQ(peer(liar), nullptr);
    EXPECT_EQ(torrent->get_hash_fails(), 2u) << "dropped at its second failed piece";
    EXPECT_EQ(drops(), std::vector<std::string>{"Sent data that failed the hash check"});
    EXPECT_FALSE(torrent->is_complete());

    // It is not taken back, whether it calls again or the tracker names it.
    incoming_peer again;
    again.ip = "127.0.0.1";
    again.port = 7000;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    again.sock = sv[0];
    again.in = make_handshake(hash, liar);
    EXPECT_TRUE(torrent->take_incoming_peer(again));
    EXPECT_EQ(again.sock, -1);
    close(sv[1]);
    pump();
    EXPECT_EQ(peer(liar), nullptr);
}

TEST_F(PeerProtocol, DownloadsVerifiesAndRefetchesAFailedPiece)
{
    open("0000");
    const std::string id = id20("-AZ2504-");
    fake_peer p = add(id);
    p.msg(bitfield(0xf0));
    p.msg(make_simple_msg(MSG_UNCHOKE));
    bool corrupted = false;
    size_t refetched = 0; // the size of the piece that failed, fetched twice
    std::vector<std::string> haves;
    for (int round = 0; round < 100 && !torrent->is_complete(); ++round)
    {
        pump(2);
        for (const std::string& m : p.messages())
        {
            if (m.empty())
                continue;
            if (m[0] == char(MSG_HAVE))
                haves.push_back(m);
            if (m[0] != char(MSG_REQUEST))
                continue;
            const auto* b = reinterpret_cast<const uint8_t*>(m.data());
            uint32_t index = bige2uint32(b + 1), offset = bige2uint32(b + 5), length = bige2uint32(b + 9);
            EXPECT_LE(peer(id)->m_pending_requests, 5u);
            std::string block = data.substr(index * PIECE + offset, length);
            // The first block of the first piece asked comes back damaged once.
            if (!corrupted && offset == 0)
            {
                refetched = std::min<size_t>(PIECE, data.size() - index * PIECE);
                block[10] ^= 1;
                corrupted = true;
            }
            // A block of the wrong length is ignored.
            p.msg(make_piece_header(index, offset) + block + "x");
            p.msg(make_piece_header(index, offset) + block);
        }
    }
    ASSERT_TRUE(torrent->is_complete());
    EXPECT_EQ(torrent->get_hash_fails(), 1u);
    EXPECT_EQ(torrent->get_pieces_got(), 4u);
    EXPECT_EQ(torrent->get_bytes_left(), 0u);
    EXPECT_EQ(torrent->get_session_downloaded(), data.size() + refetched);
    pump();
    for (const std::string& m : p.messages())
        if (!m.empty() && m[0] == char(MSG_HAVE))
            haves.push_back(m);
    // The have of the last piece is queued, but a seeder is of no use to a
    // complete torrent and is dropped in the same step.
    EXPECT_EQ(haves.size(), 3u);
    EXPECT_EQ(drops(), std::vector<std::string>{"unwanted seeder"});
    torrent.reset();
    EXPECT_EQ(read_file(data_path), data);
}

TEST_F(PeerProtocol, FivePendingRequestsAtMost)
{
    open("00000");
    const std::string id = id20("-AZ2504-");
    fake_peer p = add(id);
    p.msg(bitfield(0xf8));
    p.msg(make_simple_msg(MSG_UNCHOKE));
    pump();
    auto requests = of_type(p.messages(), MSG_REQUEST);
    EXPECT_EQ(requests.size(), 5u);
    pump();
    EXPECT_TRUE(of_type(p.messages(), MSG_REQUEST).empty());
    // One block in, one request out.
    const auto* b = reinterpret_cast<const uint8_t*>(requests[0].data());
    uint32_t index = bige2uint32(b + 1), offset = bige2uint32(b + 5), length = bige2uint32(b + 9);
    p.msg(make_piece_header(index, offset) + data.substr(index * PIECE + offset, length));
    pump();
    EXPECT_EQ(of_type(p.messages(), MSG_REQUEST).size(), 1u);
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
    fake_peer a = add(id20("-AZ2504-"));
    a.msg(bitfield(0x80));
    a.msg(make_simple_msg(MSG_UNCHOKE));
    pump();
    EXPECT_EQ(of_type(a.messages(), MSG_REQUEST).size(), 5u);
    fake_peer b = add(id20("-LT0100-"));
    b.msg(bitfield(0x80));
    b.msg(make_simple_msg(MSG_UNCHOKE));
    pump();
    auto requests = of_type(b.messages(), MSG_REQUEST);
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], make_block_msg(MSG_REQUEST, 0, uint32_t(5 + i) * 16384, 16384));

    // With 4 pieces, a piece whose owner unchokes us and is not snubbed is
    // its owner's alone.
    open("111100", 8 * 16384);
    fake_peer c = add(id20("-AZ2504-"));
    c.msg(bitfield(0xfc));
    c.msg(make_simple_msg(MSG_UNCHOKE));
    pump();
    requests = of_type(c.messages(), MSG_REQUEST);
    ASSERT_EQ(requests.size(), 5u);
    uint32_t piece = bige2uint32(reinterpret_cast<const uint8_t*>(requests[0].data()) + 1);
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
    fake_peer p = add(id);
    p.msg(bitfield(0x80));
    p.msg(make_simple_msg(MSG_UNCHOKE));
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

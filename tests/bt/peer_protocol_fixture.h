// The fixture of the peer-protocol tests: a ready torrent on real data
// files, peers that are socket pairs or loopback connections whose other end
// the test writes raw bytes to, and a manual clock for every time rule.
#pragma once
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

namespace peer_protocol
{
using testutil::read_file;
using testutil::scratch_dir;

inline const std::string PREFIX = "-OL0001-";
constexpr uint32_t PIECE = 32768;
constexpr uint32_t START = 50000000;

inline std::string payload(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

inline std::string id20(const std::string& start)
{
    return start + std::string(20 - start.size(), '0' + static_cast<char>(start.size() % 10));
}

inline std::string framed(const std::string& body)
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

inline std::vector<std::string> of_type(const std::vector<std::string>& msgs, uint8_t id)
{
    std::vector<std::string> out;
    for (const std::string& m : msgs)
        if (!m.empty() && static_cast<uint8_t>(m[0]) == id)
            out.push_back(m);
    return out;
}

// A bitfield message for a torrent of at most eight pieces.
inline std::string bitfield(uint8_t bits)
{
    return std::string(1, char(MSG_BITFIELD)) + std::string(1, static_cast<char>(bits));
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
        this->piece_length = piece_length;
        data = payload((pieces - 1) * piece_length + (piece_length == PIECE ? 7232 : piece_length));
        std::vector<btfixture::file> files = {{"", data}};
        std::string meta = btfixture::make_torrent("data.bin", files, piece_length, true);
        if (open_private)
            meta.insert(meta.size() - 2, "7:privatei1e"); // last in the info dictionary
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

    bool peers_offer_extensions = false;
    bool open_private = false;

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
        // A classic peer unless the test speaks the extension protocol.
        if (!peers_offer_extensions)
            in.in[EXTENSION_RESERVED_BYTE] = 0;
        in.out = torrent->create_handshake() + queued;
        EXPECT_TRUE(torrent->take_incoming_peer(in));
        fake_peer p;
        p.fd = sv[1];
        return p;
    }

    // A connected peer that has the pieces in `bits` (first piece in the
    // high bit) and has unchoked us: one to download from.
    fake_peer offering(const std::string& peer_id, uint8_t bits)
    {
        fake_peer p = add(peer_id);
        p.msg(bitfield(bits));
        p.msg(make_simple_msg(MSG_UNCHOKE));
        return p;
    }
    // A connected peer with no pieces that wants ours: one to upload to.
    fake_peer asking(const std::string& peer_id)
    {
        fake_peer p = add(peer_id);
        p.msg(bitfield(0x00));
        p.msg(make_simple_msg(MSG_INTERESTED));
        return p;
    }

    // A leecher that asking() made and the choking pass has unchoked, with
    // what it received so far taken.
    fake_peer unchoked_leecher(const std::string& peer_id)
    {
        fake_peer p = asking(peer_id);
        pump();
        advance(10000);
        EXPECT_TRUE(peer(peer_id) && peer(peer_id)->m_am_unchoking);
        p.messages();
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

    // A request the engine sent, read with its own message decoder.
    static peer_message request_of(const std::string& m)
    {
        peer_message r;
        std::string reason;
        EXPECT_EQ(decode_peer_message(reinterpret_cast<const uint8_t*>(m.data()), m.size(), 1, r, reason),
                  wire_form::ok)
            << reason;
        EXPECT_EQ(r.id, MSG_REQUEST);
        return r;
    }
    // The bytes a request asks for.
    std::string requested_block(const peer_message& r) const
    {
        return data.substr(static_cast<size_t>(r.index) * piece_length + r.offset, r.length);
    }

    scratch_dir dir;
    std::string data;
    uint32_t piece_length = PIECE; // of the torrent opened last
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
} // namespace peer_protocol

// The torrent group: listening, opening, the one-verifier rule, bandwidth
// slots and the automatic upload limit, statistics and closing. Transfers run
// between two groups in this process over loopback, with the clock moved by
// hand so that slots and cycles are exact.
#include "bt/engine_pump.h"
#include "bt/peer_wire.h"
#include "bt/torrent_group.h"
#include "support/qor_timer.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

// Every allocation of this test program is counted, so a test can show that
// a call allocates nothing (a lookup that copied each torrent's hash to
// compare it did one allocation per torrent).
namespace
{
std::atomic<uint64_t> g_allocations{0};

// Every form that the plain delete may release, all on malloc and free.
void* counted_alloc(size_t size) noexcept
{
    ++g_allocations;
    return std::malloc(size ? size : 1);
}
} // namespace

void* operator new(size_t size)
{
    if (void* p = counted_alloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return counted_alloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return counted_alloc(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

using btfixture::scripted_tracker;

namespace
{
const std::string PREFIX = "-OL0001-";
const std::string USER_AGENT = "OmbrixLoader/test";

std::string bstr(const std::string& s)
{
    return std::to_string(s.size()) + ":" + s;
}

std::string torrent_for(const std::string& name, const std::string& announce, const std::vector<btfixture::file>& files,
                        uint32_t piece_length)
{
    std::string t = btfixture::make_torrent(name, files, piece_length);
    const std::string fixed = bstr("http://127.0.0.1:1/announce");
    return t.replace(t.find(fixed), fixed.size(), bstr(announce));
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
    return s;
}

// A compact peer list naming 127.0.0.1:port.
std::string compact_peer(uint16_t port)
{
    return std::string("\x7f\x00\x00\x01", 4) + static_cast<char>(port >> 8) + static_cast<char>(port & 0xff);
}

bool open_in(qor_torrent_group& g, const std::string& meta, const std::string& dir, std::string& hash)
{
    std::string err;
    bool ok = g.open(meta.data(), static_cast<unsigned>(meta.size()), dir, PREFIX, USER_AGENT, hash, err);
    EXPECT_TRUE(ok) << err;
    return ok;
}

class TorrentGroup : public ::testing::Test
{
protected:
    void SetUp() override { qor_clock::use_manual(7000000); }
    void TearDown() override { qor_clock::use_real(); }
    testutil::scratch_dir dir;
};
} // namespace

TEST_F(TorrentGroup, NotInitialisedFails)
{
    qor_torrent_group g;
    bool busy = true;
    std::string err;
    EXPECT_FALSE(g.update(busy, err));
    EXPECT_EQ(err, "torrent_group class not initialized!");
}

TEST_F(TorrentGroup, DefaultPortSkipsABusyOne)
{
    // Hold 6881 the way another program would.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(6881);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0)
    {
        close(s);
        GTEST_SKIP() << "port 6881 is in use here";
    }
    qor_torrent_group g;
    EXPECT_TRUE(g.initialize(0, "127.0.0.1"));
    EXPECT_GE(g.get_listen_port(), 6882u);
    EXPECT_LE(g.get_listen_port(), 6889u);
    // The port asked for, or nothing.
    EXPECT_FALSE(g.initialize(6881, "127.0.0.1"));
    close(s);
    bool busy = false;
    std::string err;
    EXPECT_FALSE(g.update(busy, err));
    EXPECT_EQ(err, "torrent_group class not initialized!");
}

TEST_F(TorrentGroup, SameTorrentTwiceFails)
{
    qor_torrent_group g;
    ASSERT_TRUE(g.initialize(testutil::free_loopback_port(), "127.0.0.1"));
    const std::string meta = torrent_for("d", "http://127.0.0.1:1/a", {{"x", pattern(100, 1)}}, 32);
    std::string hash;
    ASSERT_TRUE(open_in(g, meta, dir.path(), hash));
    std::string hash2;
    std::string err;
    EXPECT_FALSE(g.open(meta.data(), static_cast<unsigned>(meta.size()), dir.path(), PREFIX, USER_AGENT, hash2, err));
    EXPECT_EQ(err, "(no open error)");
    EXPECT_EQ(hash2, hash);
    EXPECT_EQ(g.get_torrent_count(), 1u);

    // Calls naming no open torrent do nothing.
    torrent_stats stats;
    EXPECT_FALSE(g.get_torrent_stats(stats, std::string(20, 'x')));
    EXPECT_FALSE(g.set_stats(std::string(20, 'x'), 1, 2));
    EXPECT_FALSE(g.force_close(std::string(20, 'x'), err));
    EXPECT_EQ(g.get_file_piece_bits(dir.file("d/x"), std::string(20, 'x')), "");
}

// The owner asks for each torrent it lists after every step: a lookup costs
// neither a walk over the torrents nor a copy of their hashes.
TEST_F(TorrentGroup, LookupByHashAllocatesNothingWithManyTorrents)
{
    qor_torrent_group g;
    std::vector<std::string> hashes(1000);
    for (size_t i = 0; i < hashes.size(); ++i)
        ASSERT_TRUE(open_in(g,
                            torrent_for("t" + std::to_string(i), "http://127.0.0.1:1/a",
                                        {{"x", pattern(10, static_cast<unsigned>(i))}}, 32),
                            dir.path(), hashes[i]));
    const std::string unknown(20, 'u');
    const uint64_t before = g_allocations;
    size_t found = 0;
    for (int round = 0; round < 10; ++round)
        for (const std::string& h : hashes)
            found += g.find_torrent(h) && &g.find_torrent(h)->get_info_hash() != &h ? 1 : 0;
    const bool unknown_found = g.find_torrent(unknown) != nullptr;
    EXPECT_EQ(g_allocations - before, 0u);
    EXPECT_EQ(found, 10 * hashes.size());
    EXPECT_FALSE(unknown_found);
    for (const std::string& h : hashes)
        ASSERT_EQ(g.find_torrent(h)->get_info_hash(), h);

    // Closing one leaves every other where it was found.
    std::string err;
    ASSERT_TRUE(g.force_close(hashes[500], err)) << err;
    EXPECT_EQ(g.find_torrent(hashes[500]), nullptr);
    EXPECT_EQ(g.get_torrent_count(), hashes.size() - 1);
    EXPECT_EQ(g.find_torrent(hashes[501])->get_info_hash(), hashes[501]);
    EXPECT_FALSE(g.force_close(hashes[500], err));
}

TEST_F(TorrentGroup, OnlyOneTorrentVerifiesAtATime)
{
    qor_torrent_group g;
    ASSERT_TRUE(g.initialize(testutil::free_loopback_port(), "127.0.0.1"));
    std::vector<std::string> hashes(3);
    for (int i = 0; i < 3; ++i)
    {
        std::string name = "t" + std::to_string(i);
        std::vector<btfixture::file> files = {{"f", pattern(i == 0 ? 64 : 4096, i)}};
        btfixture::write_files(dir.path(), name, files);
        ASSERT_TRUE(open_in(g, torrent_for(name, "http://127.0.0.1:1/a", files, 64), dir.path(), hashes[i]));
    }
    // The first, small torrent gets ready; from then on the others verify
    // one at a time.
    auto progress = [&](int i)
    {
        torrent_stats s;
        EXPECT_TRUE(g.get_torrent_stats(s, hashes[i]));
        return std::make_pair(g.find_torrent(hashes[i])->get_files_state(), s.pieces_have + s.bytes_left);
    };
    for (int step = 0; step < 1000 && !(g.find_torrent(hashes[1])->is_file_verify_complete() &&
                                        g.find_torrent(hashes[2])->is_file_verify_complete());
         ++step)
    {
        auto before1 = progress(1);
        auto before2 = progress(2);
        torrent_stats s;
        ASSERT_TRUE(g.get_torrent_stats(s, hashes[2]));
        if (!g.find_torrent(hashes[2])->is_file_verify_complete())
        {
            EXPECT_EQ(s.status, SC_QUEUED);
        }
        bool busy = false;
        std::string err;
        g.update(busy, err); // the ready torrent's announce fails; that is not what is tested
        bool moved1 = progress(1) != before1;
        bool moved2 = progress(2) != before2;
        EXPECT_FALSE(moved1 && moved2) << "step " << step;
        qor_clock::advance(300); // turns the rotation
    }
    EXPECT_TRUE(g.find_torrent(hashes[1])->is_file_verify_complete());
    EXPECT_TRUE(g.find_torrent(hashes[2])->is_file_verify_complete());
}

TEST_F(TorrentGroup, AutomaticUploadLimitWithoutTraffic)
{
    qor_torrent_group g;
    ASSERT_TRUE(g.initialize(testutil::free_loopback_port(), "127.0.0.1"));
    std::string hash;
    ASSERT_TRUE(open_in(g, torrent_for("d", "http://127.0.0.1:1/a", {{"x", pattern(10, 1)}}, 32), dir.path(), hash));
    g.set_ul_limit(0);
    auto measured = [&](uint32_t advance_ms)
    {
        qor_clock::advance(advance_ms);
        bool busy = false;
        std::string err;
        g.update(busy, err);
        torrent_group_stats s;
        EXPECT_TRUE(g.get_group_stats(s));
        return s.auto_up_limit;
    };
    EXPECT_EQ(measured(30000), 0u);     // measuring: no limit yet
    EXPECT_EQ(measured(1), 10240u);     // nothing achieved: the floor
    EXPECT_EQ(measured(59999), 10240u); // held until the cycle ends
    EXPECT_EQ(measured(1), 0u);         // a new cycle measures again
    EXPECT_EQ(measured(30001), 10240u);
    g.set_ul_limit(50000); // a fixed limit ends the automatic one
    EXPECT_EQ(measured(90001), 10240u);
}

namespace
{
size_t open_descriptors()
{
    return testutil::list_dir("/proc/self/fd").size();
}

// A connection to 127.0.0.1:port from another loopback address (which the
// group counts as another address); -1 when it is not made within 200 ms.
int connect_from(const char* source, uint16_t port, bool wait = true)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
    {
        close(s);
        return -1;
    }
    pollfd p{s, POLLOUT, 0};
    if (wait && poll(&p, 1, 200) != 1)
    {
        close(s);
        return -1;
    }
    return s;
}

// Strangers from one address that open connections to our port, send 47
// bytes of a handshake for our torrent (one short of naming it) and say no
// more, and dial again as soon as one is closed.
class half_handshake_crowd
{
public:
    half_handshake_crowd(const char* source, uint16_t port, const std::string& info_hash, size_t size)
        : m_source(source), m_port(port), m_bytes(make_handshake(info_hash, std::string(20, 'c')).substr(0, 47)),
          m_members(size)
    {
    }
    ~half_handshake_crowd()
    {
        for (const member& m : m_members)
            if (m.fd >= 0)
                close(m.fd);
    }
    // Sends what a connection made since has not sent yet, and dials again
    // for every connection that was closed.
    void keep_up()
    {
        for (member& m : m_members)
        {
            if (m.fd >= 0 && !m.sent)
                m.sent = ::send(m.fd, m_bytes.data(), m_bytes.size(), MSG_NOSIGNAL) == ssize_t(m_bytes.size());
            if (m.fd >= 0 && m.sent)
            {
                char c;
                const ssize_t n = recv(m.fd, &c, 1, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                close(m.fd);
                m.fd = -1;
                ++m_closed;
            }
            if (m.fd < 0)
            {
                m.fd = connect_from(m_source, m_port, false);
                m.sent = false;
            }
        }
    }
    size_t closed() const { return m_closed; }

private:
    struct member
    {
        int fd = -1;
        bool sent = false;
    };
    const char* m_source;
    uint16_t m_port;
    std::string m_bytes;
    std::vector<member> m_members;
    size_t m_closed = 0;
};
} // namespace

// Two groups in this process: one seeds, the other downloads; the tracker
// names the seeder to everyone.
class GroupTransfer : public TorrentGroup
{
protected:
    // leecher_port_busy: the leecher's port is the seeder's, so it cannot
    // listen and works through its outgoing connections alone.
    void start(size_t size, uint32_t piece_length, bool leecher_port_busy = false)
    {
        start_with({{"big", pattern(size, 5)}}, piece_length, leecher_port_busy);
    }

    void start_with(const std::vector<btfixture::file>& data, uint32_t piece_length, bool leecher_port_busy = false)
    {
        files = data;
        btfixture::write_files(dir.file("seed"), "data", files);
        seed_port = testutil::free_loopback_port();
        ASSERT_TRUE(seeder.initialize(seed_port, "127.0.0.1"));
        ASSERT_EQ(leecher.initialize(leecher_port_busy ? seed_port : testutil::free_loopback_port(), "127.0.0.1"),
                  !leecher_port_busy);
        tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers6:" + compact_peer(seed_port) + "e"));
        const std::string meta = torrent_for("data", tracker.url(), files, piece_length);
        ASSERT_TRUE(open_in(seeder, meta, dir.file("seed"), hash));
        ASSERT_TRUE(open_in(leecher, meta, dir.file("dl"), hash));
    }

    // Steps both groups for one slot of the clock, then moves it on.
    void run_slot()
    {
        for (int i = 0, idle = 0; i < 400 && idle < 20; ++i)
        {
            bool seeder_busy = false;
            bool leecher_busy = false;
            std::string err;
            seeder.update(seeder_busy, err);
            leecher.update(leecher_busy, err);
            idle = seeder_busy || leecher_busy ? 0 : idle + 1;
            if (idle > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        qor_clock::advance(251);
    }

    // Steps both groups `times` times, pausing between steps for the
    // sockets to carry what was sent.
    void step_both(int times, int pause_us)
    {
        for (int i = 0; i < times; ++i)
        {
            bool busy = false;
            std::string err;
            seeder.update(busy, err);
            leecher.update(busy, err);
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        }
    }

    uint64_t leecher_downloaded()
    {
        torrent_stats s;
        EXPECT_TRUE(leecher.get_torrent_stats(s, hash));
        return s.downloaded;
    }

    std::vector<btfixture::file> files;
    scripted_tracker tracker;
    uint16_t seed_port = 0;
    qor_torrent_group seeder;
    qor_torrent_group leecher;
    std::string hash;
};

TEST_F(GroupTransfer, DownloadLimitHoldsPerSlot)
{
    start(600000, 32768);
    leecher.set_dl_limit(40000); // 10000 bytes per 250 ms
    int slots = 0;
    // The seeder unchokes newcomers at its next regular rechoke.
    while (leecher_downloaded() == 0 && slots < 200)
    {
        run_slot();
        ++slots;
    }
    ASSERT_GT(leecher_downloaded(), 0u) << "no data moved";
    uint64_t before = leecher_downloaded();
    for (int i = 0; i < 8; ++i)
        run_slot();
    uint64_t moved = leecher_downloaded() - before;
    // A block that was under way when a slot's budget ran out may finish
    // in it, so allow one block per slot beyond the limit.
    EXPECT_LE(moved, 8u * (10000 + 16384));
    EXPECT_GE(moved, 8u * 5000) << "the limit starves the download";
    torrent_group_stats gs;
    ASSERT_TRUE(leecher.get_group_stats(gs));
    EXPECT_LE(gs.down_rate, 4u * (10000 + 16384));
}

namespace
{
// The events the group's wait asks of one socket; 0 when it is left out.
short polled_events(const qor_torrent_group& g, int sock)
{
    std::vector<pollfd> fds;
    g.get_poll_descriptors(fds);
    for (const pollfd& p : fds)
        if (p.fd == sock)
            return p.events;
    return 0;
}
} // namespace

// A limited engine whose slot budget is spent is not woken by the peers the
// budget holds back, though their data waits: its owner's wait lasts until
// the next slot (or another socket), and one pump tick steps it once or
// twice, not for as long as the tick lasts. Both directions, and the
// automatic upload limit takes the same path.
TEST_F(GroupTransfer, ASpentBudgetIsWaitedOutUntilTheNextSlot)
{
    struct
    {
        const char* what;
        bool upload; // the seeder's upload is limited, else the leecher's download
        bool automatic;
    } cases[] = {
        {"download limit", false, false}, {"upload limit", true, false}, {"automatic upload limit", true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        start(4000000, 32768);
        qor_torrent_group& limited = c.upload ? seeder : leecher;
        if (!c.upload)
            leecher.set_dl_limit(40000); // 10000 bytes per slot
        else if (!c.automatic)
            seeder.set_ul_limit(40000);
        int slots = 0;
        while (leecher_downloaded() == 0 && slots++ < 200)
            run_slot();
        ASSERT_GT(leecher_downloaded(), 0u) << "no data moved";
        if (c.automatic)
        {
            // Nothing measured in the first 30 s: the floor of 10240 bytes a
            // second, 2560 a slot.
            seeder.set_ul_limit(0);
            qor_clock::advance(30001);
            run_slot();
        }
        const qor_torrent* t = limited.find_torrent(hash);
        ASSERT_EQ(t->get_peer_count(), 1u);
        const int sock = t->get_peers()[0]->m_sock;
        const short held = c.upload ? POLLOUT : POLLIN;

        // A new slot: the budget is spent within it while more waits.
        step_both(40, 300);
        if (!c.upload)
        {
            char byte = 0;
            ASSERT_EQ(recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT), 1) << "no data waits for the budget";
        }
        else
        {
            ASSERT_FALSE(t->get_peers()[0]->m_requests.empty()) << "no request waits for the budget";
        }
        EXPECT_EQ(polled_events(limited, sock) & held, 0);
        EXPECT_FALSE(limited.wait_for_sockets(0));
        EXPECT_EQ(limited.wait_timeout_ms(24), 24);
        // The slot began at the last step of run_slot, or up to a few
        // milliseconds before (slots follow a fixed cadence).
        const int to_next = limited.wait_timeout_ms(1000);
        EXPECT_GT(to_next, 200);
        EXPECT_LE(to_next, 251);
        qor_clock::advance(200);
        EXPECT_EQ(limited.wait_timeout_ms(1000), to_next - 200);

        // A tick of the loader's timer while data flows waits for the
        // sockets (the clock stands still: only the wait can end the tick).
        int steps = 0;
        engine_pump pump;
        pump.tick(
            [&]
            {
                if (++steps > 50)
                    return engine_pump::STOP;
                bool busy = false;
                std::string err;
                limited.update(busy, err);
                return steps == 1 || busy ? engine_pump::BUSY : engine_pump::QUIET;
            },
            [&](uint32_t ms) { return limited.wait_for_sockets(static_cast<int>(ms)); });
        EXPECT_LE(steps, 3);

        // The next slot serves the peer again.
        qor_clock::advance(static_cast<uint32_t>(to_next - 200));
        EXPECT_EQ(limited.wait_timeout_ms(1000), 1000);
        EXPECT_NE(polled_events(limited, sock) & held, 0);
        EXPECT_TRUE(limited.wait_for_sockets(0));

        std::string err;
        EXPECT_TRUE(seeder.force_close(hash, err));
        EXPECT_TRUE(leecher.force_close(hash, err));
    }
}

// A leecher from another address downloads as fast beside a crowd of 100
// half handshakes from one address (reconnecting as each is closed) as it
// does alone; the clock moves a window of accepts at a time.
TEST_F(GroupTransfer, ACrowdOfHalfHandshakesFromOneAddressLeavesALeecherItsSpeed)
{
    auto download_ms = [&](bool crowded)
    {
        testutil::remove_tree(dir.file("dl"));
        start(1000000, 32768);
        std::unique_ptr<half_handshake_crowd> crowd;
        if (crowded)
        {
            crowd = std::make_unique<half_handshake_crowd>("127.0.0.3", seed_port, hash, 100);
            for (int i = 0; i < 20; ++i)
            {
                crowd->keep_up();
                bool busy = false;
                std::string err;
                seeder.update(busy, err);
                qor_clock::advance(qor_torrent_group::ACCEPT_WINDOW_MS);
            }
        }
        const uint32_t begin = refresh_timer();
        const qor_torrent* t = leecher.find_torrent(hash);
        for (int i = 0; i < 2000 && !(t->is_file_verify_complete() && t->is_complete()); ++i)
        {
            if (crowd)
                crowd->keep_up();
            step_both(4, 100);
            qor_clock::advance(qor_torrent_group::ACCEPT_WINDOW_MS);
        }
        EXPECT_TRUE(t->is_complete()) << (crowded ? "beside the crowd" : "alone");
        EXPECT_TRUE(testutil::read_file(dir.file("dl/data/big")) == files[0].data);
        if (crowd)
            EXPECT_GT(crowd->closed(), 50u) << "the crowd should have been kept dialling";
        return get_elapsed_ms(begin);
    };
    const uint32_t alone = download_ms(false);
    const uint32_t crowded = download_ms(true);
    printf("1 MB download: %u ms alone, %u ms beside the crowd (clock steps of %u ms)\n", alone, crowded,
           qor_torrent_group::ACCEPT_WINDOW_MS);
    EXPECT_LE(crowded, alone * 3 / 2 + 250);
}

TEST_F(GroupTransfer, DownloadCompletesAndStatisticsAgree)
{
    start(300000, 16384);
    for (int slots = 0; slots < 200; ++slots)
    {
        run_slot();
        if (leecher.find_torrent(hash)->is_complete() && leecher.find_torrent(hash)->is_file_verify_complete())
            break;
    }
    EXPECT_EQ(testutil::read_file(dir.file("dl/data/big")), files[0].data);
    torrent_stats s;
    ASSERT_TRUE(leecher.get_torrent_stats(s, hash));
    EXPECT_EQ(s.pieces_have, s.total_pieces);
    EXPECT_EQ(s.bytes_left, 0u);
    EXPECT_EQ(s.eta, 0);
    EXPECT_GE(s.downloaded, 300000u);
    EXPECT_EQ(s.hash_fails, 0);
    EXPECT_TRUE(s.status == SC_FINISHED || s.status == SC_SEEDING) << s.status;
    EXPECT_EQ(s.announce, tracker.url());
    torrent_stats seed_stats;
    ASSERT_TRUE(seeder.get_torrent_stats(seed_stats, hash));
    EXPECT_GE(seed_stats.uploaded, 300000u);
    // An incoming connection ended the seeder's short announce interval.
    EXPECT_FALSE(seeder.find_torrent(hash)->get_no_incoming());
    EXPECT_FALSE(s.have_bits.empty());

    // The all-time totals start from what the owner restores.
    ASSERT_TRUE(leecher.set_stats(hash, 1000, 2000));
    ASSERT_TRUE(leecher.get_torrent_stats(s, hash));
    EXPECT_EQ(s.uploaded, 1000u + leecher.find_torrent(hash)->get_session_uploaded());
    EXPECT_EQ(s.downloaded, 2000u + leecher.find_torrent(hash)->get_session_downloaded());

    // Both tell the tracker that they stop before they count as closed.
    size_t requests = tracker.request_count();
    EXPECT_FALSE(leecher.nice_close_all());
    EXPECT_FALSE(seeder.nice_close_all());
    for (int i = 0; i < 20 && !(leecher.nice_close_all() && seeder.nice_close_all()); ++i)
        run_slot();
    EXPECT_TRUE(leecher.nice_close_all());
    EXPECT_TRUE(seeder.nice_close_all());
    std::vector<std::string> sent = tracker.requests();
    ASSERT_GE(sent.size(), requests + 2);
    int stopped = 0;
    for (size_t i = requests; i < sent.size(); ++i)
        stopped += btfixture::request_path(sent[i]).find("&event=stopped") != std::string::npos;
    EXPECT_EQ(stopped, 2);
    ASSERT_TRUE(leecher.get_torrent_stats(s, hash));
    EXPECT_EQ(s.status, SC_CLOSED);
}

TEST_F(GroupTransfer, GroupThatCannotListenStillVerifiesAndDownloads)
{
    // Half the data is there already: verification has to run to find it.
    btfixture::write_files(dir.file("dl"), "data", {{"big", pattern(65536, 5) + std::string(65536, 'x')}});
    start(131072, 16384, true);
    bool busy = false;
    std::string err;
    EXPECT_FALSE(leecher.update(busy, err));
    EXPECT_EQ(err, "torrent_group class not initialized!");
    qor_torrent* t = leecher.find_torrent(hash);
    for (int slots = 0; slots < 200 && !(t->is_file_verify_complete() && t->is_complete()); ++slots)
        run_slot();
    ASSERT_TRUE(t->is_file_verify_complete());
    EXPECT_EQ(testutil::read_file(dir.file("dl/data/big")), files[0].data);
    EXPECT_EQ(t->get_pieces_got(), 4u);
    EXPECT_FALSE(leecher.update(busy, err));
    EXPECT_EQ(err, "torrent_group class not initialized!");
}

namespace
{
// A group listening on loopback with one small complete torrent whose
// tracker cannot be reached, stepped until its data file is open and its
// announce has failed: nothing is under way.
class ListeningSeed : public TorrentGroup
{
protected:
    void SetUp() override
    {
        TorrentGroup::SetUp();
        ASSERT_TRUE(g.initialize(port, "127.0.0.1"));
        std::vector<btfixture::file> files = {{"x", pattern(100, 3)}};
        btfixture::write_files(dir.path(), "d", files);
        ASSERT_TRUE(open_in(g, torrent_for("d", "http://127.0.0.1:1/a", files, 64), dir.path(), hash));
        for (int i = 0; i < 20; ++i)
            g.update(busy, err);
    }

    // Connections in their handshake from this address.
    size_t held_by(const std::string& ip) const
    {
        const auto& in = g.get_handshaking();
        return static_cast<size_t>(std::count_if(in.begin(), in.end(), [&](const auto& c) { return c.ip == ip; }));
    }

    qor_torrent_group g;
    std::string hash;
    uint16_t port = testutil::free_loopback_port();
    bool busy = false;
    std::string err;
};
} // namespace

// Lowers the soft descriptor limit for one test and puts it back.
namespace
{
struct descriptor_limit
{
    rlimit before{};
    explicit descriptor_limit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &before);
        rlimit low = before;
        low.rlim_cur = std::min<rlim_t>(soft, before.rlim_max);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &before); }
};
} // namespace

// A pack of thousands of tiny files under a descriptor limit that could not
// hold one per file: each side holds at most its pool's files open, and the
// download arrives byte for byte from a seed that reads through its pool too.
TEST_F(GroupTransfer, ThousandsOfFilesUnderALowDescriptorLimit)
{
    const descriptor_limit limit(512);
    std::vector<btfixture::file> pack;
    for (unsigned i = 0; i < 5000; ++i)
        pack.push_back({"set" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".bin", pattern(1 + i % 97, i)});
    start_with(pack, 16384);
    size_t most_open = 0;
    for (int slots = 0; slots < 600; ++slots)
    {
        run_slot();
        most_open = std::max(most_open, open_descriptors());
        if (leecher.find_torrent(hash)->is_complete() && leecher.find_torrent(hash)->is_file_verify_complete())
            break;
    }
    EXPECT_LE(leecher.get_open_file_count(), file_pool::DEFAULT_MAX_OPEN);
    EXPECT_LE(seeder.get_open_file_count(), file_pool::DEFAULT_MAX_OPEN);
    // Two pools of 64, the sockets and what the test program holds itself.
    EXPECT_LE(most_open, 200u);
    torrent_stats s;
    ASSERT_TRUE(leecher.get_torrent_stats(s, hash));
    EXPECT_EQ(s.pieces_have, s.total_pieces) << s.status_text;
    size_t differing = 0;
    for (const btfixture::file& f : pack)
        differing += testutil::read_file(dir.file("dl/data/" + f.path)) != f.data ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

// Strangers that connect and say nothing hold at most MAX_HANDSHAKING of our
// descriptors, half of them at most from one address; once they time out,
// new connections are taken again.
TEST_F(ListeningSeed, SilentIncomingConnectionsAreCapped)
{
    const size_t before = open_descriptors();
    std::vector<int> silent;
    const size_t callers = qor_torrent_group::MAX_HANDSHAKING + 40;
    for (size_t i = 0; i < callers; ++i)
    {
        int s = connect_from(i % 2 ? "127.0.0.2" : "127.0.0.3", port);
        ASSERT_GE(s, 0) << i;
        silent.push_back(s);
        g.update(busy, err); // the announce fails; not what is tested
        qor_clock::advance(qor_torrent_group::ACCEPT_WINDOW_MS);
        EXPECT_LE(g.get_handshaking_count(), qor_torrent_group::MAX_HANDSHAKING);
        EXPECT_LE(held_by("127.0.0.2"), qor_torrent_group::MAX_HANDSHAKING / 2);
    }
    for (int i = 0; i < 10; ++i)
        g.update(busy, err);
    EXPECT_EQ(g.get_handshaking_count(), qor_torrent_group::MAX_HANDSHAKING);
    EXPECT_LE(open_descriptors(), before + callers + qor_torrent_group::MAX_HANDSHAKING);

    qor_clock::advance(31000);
    g.update(busy, err);
    EXPECT_EQ(g.get_handshaking_count(), 0u);
    int late = testutil::connect_loopback(port);
    ASSERT_GE(late, 0);
    g.update(busy, err);
    EXPECT_EQ(g.get_handshaking_count(), 1u);
    close(late);
    for (int s : silent)
        close(s);
}

// Leechers that dial in together are all taken by one pump of the timer, not
// one a tick: otherwise each caller waits in the backlog for the ones before
// it (ten aria2c leechers of the loader's seed took half as long again).
TEST_F(ListeningSeed, CallersArrivingTogetherAreAllTakenInOnePump)
{
    ASSERT_TRUE(g.at_rest());

    std::vector<int> callers;
    for (int i = 0; i < 5; ++i)
    {
        callers.push_back(testutil::connect_loopback(port));
        ASSERT_GE(callers.back(), 0);
    }
    engine_pump pump;
    pump.tick(
        [&]
        {
            g.update(busy, err);
            return busy ? engine_pump::BUSY : engine_pump::QUIET;
        },
        [&](uint32_t ms) { return g.wait_for_sockets(static_cast<int>(ms)); });
    EXPECT_EQ(g.get_handshaking_count(), callers.size());
    for (int s : callers)
        close(s);
}

// A crowd of strangers from one address holds half the handshake slots at
// most however fast it dials again, so ten leechers of one LAN (one address
// too) that call at once all get in beside it.
TEST_F(ListeningSeed, TenCallersFromOneAddressAllGetInBesideACrowd)
{
    half_handshake_crowd crowd("127.0.0.3", port, hash, 100);
    for (int i = 0; i < 20; ++i)
    {
        crowd.keep_up();
        g.update(busy, err);
        qor_clock::advance(qor_torrent_group::ACCEPT_WINDOW_MS);
    }
    ASSERT_EQ(held_by("127.0.0.3"), qor_torrent_group::MAX_HANDSHAKING / 2);

    std::vector<int> callers;
    for (int i = 0; i < 10; ++i)
    {
        callers.push_back(testutil::connect_loopback(port));
        ASSERT_GE(callers.back(), 0);
        const std::string hs = make_handshake(hash, "-AR1360-" + std::string(11, 'a') + char('0' + i));
        ASSERT_EQ(::send(callers.back(), hs.data(), hs.size(), MSG_NOSIGNAL), ssize_t(hs.size()));
    }
    const qor_torrent* t = g.find_torrent(hash);
    for (int i = 0; i < 40 && t->get_peer_count() < callers.size(); ++i)
    {
        crowd.keep_up();
        g.update(busy, err);
        g.update(busy, err);
        qor_clock::advance(qor_torrent_group::ACCEPT_WINDOW_MS);
    }
    EXPECT_EQ(t->get_peer_count(), callers.size());
    EXPECT_GT(crowd.closed(), 50u) << "the crowd should have been kept dialling";
    EXPECT_LE(held_by("127.0.0.3"), qor_torrent_group::MAX_HANDSHAKING / 2);
    bool logged = false;
    for (const std::string& line : g.find_torrent(hash)->get_connect_log())
        logged =
            logged || line == "Disconnecting Incoming 127.0.0.3: Too many connections in handshake from this address";
    EXPECT_TRUE(logged);
    for (int s : callers)
        close(s);
}

TEST_F(TorrentGroup, TorrentWhoseStartedFailedClosesAtOnce)
{
    scripted_tracker tracker; // closes every connection without a word
    qor_torrent_group g;
    ASSERT_TRUE(g.initialize(testutil::free_loopback_port(), "127.0.0.1"));
    std::vector<btfixture::file> files = {{"x", pattern(100, 3)}};
    btfixture::write_files(dir.path(), "d", files);
    std::string hash;
    ASSERT_TRUE(open_in(g, torrent_for("d", tracker.url(), files, 32), dir.path(), hash));
    for (int i = 0; i < 2000 && tracker.request_count() == 0; ++i)
    {
        bool busy = false;
        std::string err;
        g.update(busy, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(tracker.request_count(), 1u);
    EXPECT_FALSE(g.nice_close_all());
    torrent_stats s;
    ASSERT_TRUE(g.get_torrent_stats(s, hash));
    EXPECT_EQ(s.status, SC_CLOSING);
    for (int i = 0; i < 2000 && !g.nice_close_all(); ++i)
    {
        bool busy = false;
        std::string err;
        g.update(busy, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(g.nice_close_all());
    EXPECT_EQ(tracker.request_count(), 1u);
    std::string err;
    EXPECT_TRUE(g.force_close(hash, err));
    EXPECT_EQ(g.get_torrent_count(), 0u);
}

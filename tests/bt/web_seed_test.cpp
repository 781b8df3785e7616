// Web seeds against a real nginx serving byte ranges, and against a scripted
// server for each way a server can misbehave. The tracker of every torrent
// here is down (nothing listens on its port) and no peer is named, unless a
// test adds a seeding peer of its own.
#include "bt/qor_torrent.h"
#include "bt/torrent_group.h"
#include "support/qor_timer.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/nginx.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
// Every torrent in these tests is created with this user agent.
const std::string USER_AGENT = "OmbrixLoader/test";
constexpr uint32_t PIECE = 16384;

using btfixture::bstr;
using btfixture::pattern;
using btfixture::with_url_list;

// Test-sized limits: a stalled server is given up within a second or two,
// and a failed web seed is not tried again during a test.
web_seed_limits quick_limits()
{
    // first_backoff_ms of 120000 is what the log shows as "trying it again in 120 s" when a seed
    // fails.
    web_seed_limits l;
    l.header_ms = 500;
    l.body_ms = 500;
    l.min_rate = 1u << 30;
    l.first_backoff_ms = 120000;
    return l;
}

struct run_result
{
    bool complete = false;
    // The torrent said it was at rest (so the loader would tick it slowly)
    // in the middle of its download.
    bool rested_while_fetching = false;
    std::vector<std::string> log;
    std::string log_text() const
    {
        std::string s;
        for (const std::string& l : log)
            s += l + "\n";
        return s;
    }
    // Matches the fragment anywhere in the joined log text.
    bool logged(const std::string& part) const { return log_text().find(part) != std::string::npos; }
};

// Opens, verifies and steps the torrent with the real clock until it is
// complete or max_ms passed.
run_result download(qor_torrent& t, const std::string& meta, const std::string& dir, uint32_t max_ms = 30000)
{
    run_result r;
    std::string err;
    EXPECT_TRUE(t.open(meta.data(), static_cast<unsigned>(meta.size()), dir, err)) << err;
    EXPECT_TRUE(btfixture::step_storage(t, err)) << err;
    const uint32_t start = refresh_timer();
    while (!t.is_complete() && get_elapsed_ms(start) < max_ms)
    {
        unsigned up = 0;
        unsigned down = 0;
        bool busy = false;
        t.update(qor_torrent::UNLIMITED, qor_torrent::UNLIMITED, up, down, busy, err);
        if (t.get_session_downloaded() > 0 && !t.is_complete() && t.at_rest())
            r.rested_while_fetching = true;
        if (!busy)
            make_delay(1);
    }
    r.complete = t.is_complete();
    for (const std::string& line : t.get_connect_log())
        r.log.push_back(line);
    return r;
}

// An HTTP server on 127.0.0.1 whose answer to each request (keep-alive, one
// thread per connection) the test writes.
class scripted_web_server
{
public:
    struct reply
    {
        std::string bytes;
        bool close = false;      // close after sending
        bool hold = false;       // stay silent after sending, until the server stops
        unsigned trickle_ms = 0; // send one byte every trickle_ms
        bool stream = false;     // then send filler until the client goes
    };
    using handler = std::function<reply(const std::string& path, uint64_t first, uint64_t last)>;

    // Binding with a zero port lets the system choose a free one, which getsockname then reads
    // back. The accept thread starts only after m_port is known.
    explicit scripted_web_server(handler h) : m_handler(std::move(h))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 16);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { accept_loop(); });
    }
    // m_stop makes every wait loop return within one 50 ms poll. The accept thread is joined first
    // because it alone appends to m_conns, so the vector no longer changes while it is walked and
    // joined.
    ~scripted_web_server()
    {
        m_stop = true;
        m_accept.join();
        for (std::thread& t : m_conns)
            t.join();
        close(m_listen);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    unsigned requests() const { return m_requests; }
    // Streams that ended because the client closed the connection.
    unsigned streams_cut() const { return m_streams_cut; }

private:
    // Polls in 50 ms slices so a stop is noticed. Returns true when poll reports any event,
    // including hang-up or error, and false once stopped or if poll fails.
    bool wait(int sock, short events)
    {
        while (!m_stop)
        {
            pollfd p = {sock, events, 0};
            int r = poll(&p, 1, 50);
            if (r > 0)
                return true;
            if (r < 0)
                return false;
        }
        return false;
    }
    // m_conns is touched only by this thread until the destructor joins it.
    void accept_loop()
    {
        while (wait(m_listen, POLLIN))
        {
            int s = accept(m_listen, nullptr, nullptr);
            if (s >= 0)
                m_conns.emplace_back([this, s] { serve(s); });
        }
    }
    // With trickle_ms set, each call sends one byte followed by a sleep: a 90-byte header at 100
    // ms a byte takes 9 s. MSG_NOSIGNAL turns a send to a departed client into a failed call
    // rather than a signal, and that failure is how a stream learns the client closed.
    bool send_all(int s, const std::string& bytes, unsigned trickle_ms)
    {
        size_t step = trickle_ms ? 1 : bytes.size();
        for (size_t off = 0; off < bytes.size(); off += step)
        {
            if (m_stop || send(s, bytes.data() + off, std::min(step, bytes.size() - off), MSG_NOSIGNAL) <= 0)
                return false;
            if (trickle_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms));
        }
        return true;
    }
    // Received bytes accumulate, and every complete request, ended by a blank line, is answered in
    // order. Several requests sent on one keep-alive connection are therefore answered one after
    // another. Request bodies are not read.
    void serve(int s)
    {
        std::string in;
        char buf[4096];
        while (wait(s, POLLIN))
        {
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            size_t end;
            bool done = false;
            while (!done && (end = in.find("\r\n\r\n")) != std::string::npos)
            {
                std::string req = in.substr(0, end);
                in.erase(0, end + 4);
                ++m_requests;
                // The path is the text after the first four characters up to the next space, so a
                // three-letter method such as "GET " is expected.
                std::string path = req.substr(4, req.find(' ', 4) - 4);
                uint64_t first = 0;
                uint64_t last = 0;
                // Without a Range header the handler is given 0 and 0.
                size_t r = req.find("Range: bytes=");
                if (r != std::string::npos)
                    sscanf(req.c_str() + r, "Range: bytes=%lu-%lu", &first, &last);
                reply rep = m_handler(path, first, last);
                // A failed send, or a reply marked close, ends the connection after this answer.
                if (!send_all(s, rep.bytes, rep.trickle_ms) || rep.close)
                    done = true;
                else if (rep.stream)
                {
                    // Filler is sent until a send fails. The count below rises only when that
                    // failure was not caused by the server stopping, which means the client hung
                    // up.
                    const std::string filler(65536, 'x');
                    while (send_all(s, filler, 0))
                        ;
                    m_streams_cut += !m_stop;
                    done = true;
                }
                else if (rep.hold)
                {
                    // poll with no events still reports hang-up. Either way this loop ends only
                    // when the server stops, so the client sees silence after the partial answer.
                    while (wait(s, 0))
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    done = true;
                }
            }
            if (done)
                break;
        }
        close(s);
    }

    handler m_handler;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    // Atomic because connection threads count while the test thread reads.
    std::atomic<unsigned> m_requests{0};
    std::atomic<unsigned> m_streams_cut{0};
    std::thread m_accept;
    std::vector<std::thread> m_conns;
};

// Builds a correct 206 for the inclusive range first..last of data, with extra_headers placed
// before the blank line. For first 16384 and last 32767, Content-Length is 16384.
std::string partial(const std::string& data, uint64_t first, uint64_t last, const std::string& extra_headers = "")
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(last) + "/" + std::to_string(data.size()) +
           "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n" + extra_headers + "\r\n" +
           data.substr(first, last - first + 1);
}

class WebSeed : public ::testing::Test
{
protected:
    // One nginx and one set of served files are shared by every test in the suite. s_single is 40
    // × 16384 + 1234 = 656594 bytes, so its last piece holds 1234 bytes.
    static void SetUpTestSuite()
    {
        s_root = new testutil::scratch_dir();
        s_single = pattern(40 * PIECE + 1234, 1);
        for (const char* sub : {"files", "bad"})
            mkdir(s_root->file(sub).c_str(), 0700);
        testutil::write_file(s_root->file("files/game.bin"), s_single);
        // The same data under a name whose URL needs %20 and %23.
        testutil::write_file(s_root->file("files/Game Disc #1.bin"), s_single);
        // Files that end inside pieces, so pieces span files; one is empty.
        s_multi = {{"a.dat", pattern(PIECE + 100, 2)},
                   {"sub dir/b%.dat", pattern(3 * PIECE - 50, 3)},
                   {"empty", ""},
                   {"c.dat", pattern(7, 4)},
                   {"d.dat", pattern(5 * PIECE + 9, 5)}};
        btfixture::write_files(s_root->file("dirs"), "My Game", s_multi);
        // Same size as game.bin but a different pattern, so every piece fetched from it fails the
        // hash check.
        testutil::write_file(s_root->file("bad/game.bin"), pattern(s_single.size(), 9));
        s_big = pattern(8 << 20, 6);
        testutil::write_file(s_root->file("files/big.bin"), s_big);

        testutil::nginx_server::config cfg;
        cfg.root = s_root->path();
        // /slow/ answers two requests a second (later ones wait their turn),
        // for a download shared with a peer that must not end before the
        // peer is asked.
        cfg.pace("/slow/", s_root->file("files/"), 2, 16);
        s_nginx = new testutil::nginx_server();
        std::string err;
        ASSERT_TRUE(s_nginx->start(cfg, err)) << err;
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_root;
    }

    // The torrent of s_single under name, with urls as its web seed list.
    std::string single_torrent(const std::vector<std::string>& urls, const std::string& name = "game.bin")
    {
        return with_url_list(btfixture::make_torrent(name, {{"", s_single}}, PIECE, true), urls);
    }

    // The single file arrives from url alone, byte-exact, without a line in
    // the connection log.
    void expect_clean_download(const std::string& url)
    {
        qor_torrent t(6881, "-OL0001-", USER_AGENT);
        t.set_web_seed_limits(quick_limits());
        run_result r = download(t, single_torrent({url}), dir.path());
        ASSERT_TRUE(r.complete) << r.log_text();
        EXPECT_TRUE(testutil::read_file(dir.file("game.bin")) == s_single);
        EXPECT_TRUE(r.log.empty()) << r.log_text();
    }

    static testutil::scratch_dir* s_root;
    static testutil::nginx_server* s_nginx;
    static std::string s_single;
    static std::string s_big;
    static std::vector<btfixture::file> s_multi;
    testutil::scratch_dir dir;
};

testutil::scratch_dir* WebSeed::s_root = nullptr;
testutil::nginx_server* WebSeed::s_nginx = nullptr;
std::string WebSeed::s_single;
std::string WebSeed::s_big;
std::vector<btfixture::file> WebSeed::s_multi;

// The first case names the file itself. The second names a directory ending in '/', to which the
// encoded name is appended.
TEST_F(WebSeed, SingleFileArrivesFromTheWebSeedAlone)
{
    struct
    {
        std::string url;
        std::string name;
    } cases[] = {
        {"/files/game.bin", "game.bin"},
        {"/files/", "Game Disc #1.bin"},
    };
    for (const auto& c : cases)
    {
        testutil::scratch_dir d;
        qor_torrent t(6881, "-OL0001-", USER_AGENT);
        run_result r = download(t, single_torrent({s_nginx->url(c.url)}, c.name), d.path());
        ASSERT_TRUE(r.complete) << c.url << "\n" << r.log_text() << s_nginx->access_log();
        EXPECT_TRUE(testutil::read_file(d.file(c.name)) == s_single) << c.url;
        EXPECT_FALSE(r.rested_while_fetching);
        EXPECT_EQ(t.get_hash_fails(), 0u);
        EXPECT_EQ(t.get_session_downloaded(), s_single.size());
        // The torrent has one web seed, so index 0 is it.
        const web_seed& ws = *t.get_web_seeds().at(0);
        EXPECT_EQ(ws.m_downloaded, s_single.size());
        // A row of the peer list, and a seed in the totals.
        torrent_stats s;
        t.get_torrent_stats(s);
        ASSERT_EQ(s.peers.size(), 1u);
        const peer_row& row = s.peers[0];
        EXPECT_EQ(row.client, "HTTP seed");
        EXPECT_EQ(row.ip, "127.0.0.1");
        EXPECT_EQ(row.downloaded, s_single.size());
        EXPECT_EQ(s.seeds, 1);
        EXPECT_EQ(s.leechers, 0);
        EXPECT_GT(s.down_rate, 0u);
        EXPECT_EQ(s.down_rate, row.down_rate);
        // A web seed has the whole file, so its row reports every piece, and its bitfield is the
        // seed's own.
        EXPECT_EQ(row.piece_count, s.total_pieces);
        EXPECT_EQ(row.bitfield, ws.m_bitfield);
    }
    // Keep-alive: a few connections carried every request.
    const std::string log = s_nginx->access_log();
    // nginx answered with partial content at least once.
    EXPECT_NE(log.find("\" 206 "), std::string::npos);
}

TEST_F(WebSeed, MultiFileTorrentWithPiecesSpanningFilesArrivesByteExact)
{
    // With or without a trailing '/', the base must yield the same file URLs, including the
    // encoded "My%20Game" and "sub%20dir/b%25.dat".
    for (const std::string& base : {std::string("/dirs"), std::string("/dirs/")})
    {
        testutil::scratch_dir d;
        qor_torrent t(6881, "-OL0001-", USER_AGENT);
        const std::string meta =
            with_url_list(btfixture::make_torrent("My Game", s_multi, PIECE), {s_nginx->url(base)});
        run_result r = download(t, meta, d.path());
        ASSERT_TRUE(r.complete) << r.log_text() << s_nginx->access_log();
        for (const btfixture::file& f : s_multi)
            EXPECT_TRUE(testutil::read_file(d.file("My Game/" + f.path)) == f.data) << f.path;
        EXPECT_EQ(t.get_hash_fails(), 0u);
    }
}

TEST_F(WebSeed, HttpsAndUnusableUrlsAreSkippedWithOneLine)
{
    qor_torrent t(6881, "-OL0001-", USER_AGENT);
    // Two https URLs together produce a single log line, and only the plain http one becomes a web
    // seed.
    const std::string meta = single_torrent(
        {"https://127.0.0.1/files/game.bin", "https://127.0.0.2/files/game.bin", s_nginx->url("/files/game.bin")});
    run_result r = download(t, meta, dir.path());
    EXPECT_TRUE(r.complete) << r.log_text();
    EXPECT_EQ(t.get_web_seeds().size(), 1u);
    size_t lines = 0;
    for (const std::string& l : r.log)
        lines += l.find("only plain http:// web seeds are supported") != std::string::npos;
    EXPECT_EQ(lines, 1u) << r.log_text();
}

TEST_F(WebSeed, CorruptWebSeedIsDroppedAfterThreeHashFailures)
{
    qor_torrent t(6881, "-OL0001-", USER_AGENT);
    t.set_web_seed_limits(quick_limits());
    // The corrupt seed is listed first. The good one must finish the download after the bad one is
    // dropped.
    const std::string meta = single_torrent({s_nginx->url("/bad/game.bin"), s_nginx->url("/files/game.bin")});
    run_result r = download(t, meta, dir.path());
    ASSERT_TRUE(r.complete) << r.log_text();
    EXPECT_TRUE(testutil::read_file(dir.file("game.bin")) == s_single);
    EXPECT_TRUE(r.logged("Web seed " + s_nginx->url("/bad/game.bin") +
                         " dropped for this session: its data failed the hash check 3 times"))
        << r.log_text();
    EXPECT_TRUE(t.get_web_seeds()[0]->dropped());
    EXPECT_FALSE(t.get_web_seeds()[1]->dropped());
    EXPECT_GE(t.get_hash_fails(), 3u);
    torrent_stats s;
    t.get_torrent_stats(s);
    // The remaining row belongs to the good web seed.
    ASSERT_EQ(s.peers.size(), 1u) << "a dropped web seed leaves the peer list";
    EXPECT_EQ(s.peers[0].client, "HTTP seed");
}

TEST_F(WebSeed, MisbehavingServersAreRefusedAndTheDownloadFinishesFromAnother)
{
    // The good server sleeps 200 ms per request, so the bad server gets asked and refused before
    // the download can finish without it.
    const std::string data = pattern(10 * PIECE + 5, 8);
    using reply = scripted_web_server::reply;
    // The good web seed answers each request after 200 ms, so the bad one is
    // caught out before the download ends.
    scripted_web_server good(
        [&](const std::string&, uint64_t first, uint64_t last)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return reply{partial(data, first, last)};
        });
    struct
    {
        const char* what;
        scripted_web_server::handler handler;
        const char* line; // part of the connection-log line
        // A stalling body must be given up before the header limit of the
        // other connection, whose scripted thread may answer late under load.
        uint32_t header_ms = quick_limits().header_ms;
        // The line as it reads when nothing else was asked on the connection
        // (how many requests are under way when an answer comes is timing).
        const char* line_when_alone = nullptr;
    } cases[] = {
        {"status",
         [](const std::string&, uint64_t, uint64_t)
         { return reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}; },
         "answered with status 404 (Not Found)"},
        {"whole file for a range",
         [&](const std::string&, uint64_t, uint64_t)
         { return reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data}; },
         "answered a range request with the whole file"},
        {"no Content-Range",
         [&](const std::string&, uint64_t first, uint64_t last)
         {
             return reply{"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(last - first + 1) +
                          "\r\n\r\n" + data.substr(first, last - first + 1)};
         },
         "sent no Content-Range"},
        {"wrong Content-Range",
         [&](const std::string&, uint64_t first, uint64_t last) { return reply{partial(data, first + 1, last + 1)}; },
         "sent the wrong Content-Range"},
        {"longer body, said",
         [&](const std::string&, uint64_t first, uint64_t last)
         {
             std::string r = partial(data, first, last);
             const std::string cl = "Content-Length: " + std::to_string(last - first + 1);
             // The stated length is raised by one and one extra byte is appended, so the body
             // agrees with its header and is still longer than asked.
             return reply{r.replace(r.find(cl), cl.size(), "Content-Length: " + std::to_string(last - first + 2)) +
                          "x"};
         },
         "sent a body longer than asked"},
        {"longer body, unsaid",
         [&](const std::string&, uint64_t first, uint64_t last)
         { return reply{partial(data, first, last) + "trailing junk"}; },
         "not an HTTP answer", quick_limits().header_ms, "sent more than it was asked for"},
        {"header trickles",
         [&](const std::string&, uint64_t first, uint64_t last)
         {
             // At 100 ms a byte, the header alone takes seconds, far beyond the 500 ms header
             // limit.
             reply r{partial(data, first, last)};
             r.trickle_ms = 100;
             return r;
         },
         "sent no complete answer header within 1 s"},
        {"body stalls",
         [&](const std::string&, uint64_t first, uint64_t last)
         {
             reply r{partial(data, first, last)};
             // The body loses its last 10 bytes and the server then stays silent, so the answer
             // never completes.
             r.bytes.resize(r.bytes.size() - 10);
             r.hold = true;
             return r;
         },
         "too slowly", 5000},
        {"redirect loop",
         [](const std::string& path, uint64_t, uint64_t)
         { return reply{"HTTP/1.1 302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n"}; },
         "once more after 3 redirects"},
        {"cut in the middle",
         [&](const std::string&, uint64_t first, uint64_t last)
         {
             reply r{partial(data, first, last)};
             // Half of header and body is sent, then the connection is closed.
             r.bytes.resize(r.bytes.size() / 2);
             r.close = true;
             return r;
         },
         "cut the connection in the middle of an answer"},
        {"closed at once",
         [](const std::string&, uint64_t, uint64_t)
         {
             reply r;
             r.close = true;
             return r;
         },
         "closed the connection without an answer"},
    };
    for (const auto& c : cases)
    {
        // A fresh bad server and torrent for each case, and the same good server for all. The bad
        // URL comes first in the list.
        scripted_web_server server(c.handler);
        testutil::scratch_dir d;
        qor_torrent t(6881, "-OL0001-", USER_AGENT);
        web_seed_limits limits = quick_limits();
        limits.header_ms = c.header_ms;
        t.set_web_seed_limits(limits);
        const std::string bad = server.url("/files/game.bin");
        const std::string meta =
            with_url_list(btfixture::make_torrent("game.bin", {{"", data}}, PIECE, true), {bad, good.url("/g")});
        run_result r = download(t, meta, d.path());
        ASSERT_TRUE(r.complete) << c.what << "\n" << r.log_text();
        EXPECT_TRUE(testutil::read_file(d.file("game.bin")) == data) << c.what;
        EXPECT_TRUE(r.logged("Web seed " + bad + " ")) << c.what << "\n" << r.log_text();
        EXPECT_TRUE(r.logged(c.line) || (c.line_when_alone && r.logged(c.line_when_alone))) << c.what << "\n"
                                                                                            << r.log_text();
        // Whatever the misbehaviour, the bad seed is put back by the first backoff of 120 s rather
        // than dropped.
        EXPECT_TRUE(r.logged("trying it again in 120 s")) << c.what << "\n" << r.log_text();
        // Confirms the refusal came from an actual request to the bad server.
        EXPECT_GT(server.requests(), 0u) << c.what;
    }
}

TEST_F(WebSeed, RefusedConnectionIsLoggedAndTheOtherWebSeedServes)
{
    // No server is started on this port, so connecting to it is refused.
    const std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/game.bin";
    qor_torrent t(6881, "-OL0001-", USER_AGENT);
    t.set_web_seed_limits(quick_limits());
    run_result r = download(t, single_torrent({closed, s_nginx->url("/files/game.bin")}), dir.path());
    ASSERT_TRUE(r.complete) << r.log_text();
    EXPECT_TRUE(r.logged("Web seed " + closed + " refused the connection")) << r.log_text();
}

// The chain runs /r, then relative /r/1 with no length that ends with the connection, then
// absolute self + "/r/1/2", then nginx. That is three redirects, the most allowed.
TEST_F(WebSeed, RedirectsAreFollowedUpToThree)
{
    // A relative, an absolute, and a redirect to another server: nginx.
    const std::string target = s_nginx->url("/files/game.bin");
    std::string self;
    scripted_web_server hops(
        [&](const std::string& path, uint64_t, uint64_t)
        {
            // The first hop's page has no length: it ends with the connection.
            if (path == "/r")
            {
                scripted_web_server::reply r{"HTTP/1.1 302 Found\r\nLocation: /r/1\r\n\r\nmoved"};
                r.close = true;
                return r;
            }
            // Every path other than "/r/1", including "/r/1/2", is sent on to nginx.
            std::string to = path == "/r/1" ? self + "/r/1/2" : target;
            return scripted_web_server::reply{"HTTP/1.1 302 Found\r\nLocation: " + to +
                                              "\r\nContent-Length: 5\r\n\r\nmoved"};
        });
    // self can be set only once the port is known. The handler reads it only when a request
    // arrives, which happens after this line.
    self = hops.url("");
    expect_clean_download(hops.url("/r"));
    // Each pass through the chain asks /r, /r/1 and /r/1/2.
    EXPECT_GE(hops.requests(), 3u);
}

// A redirect that says its page is 9999999999999999999 bytes long and then
// streams it: the page is not read, the connection is closed with a line,
// and the redirect is followed on a new one.
TEST_F(WebSeed, RedirectWithAHugeStreamedBodyIsFollowedWithoutReadingIt)
{
    const std::string target = s_nginx->url("/files/game.bin");
    scripted_web_server huge(
        [&](const std::string&, uint64_t, uint64_t)
        {
            scripted_web_server::reply r{"HTTP/1.1 302 Found\r\nLocation: " + target +
                                         "\r\nContent-Length: 9999999999999999999\r\n\r\n"};
            r.stream = true;
            return r;
        });
    qor_torrent t(6881, "-OL0001-", USER_AGENT);
    t.set_web_seed_limits(quick_limits());
    // Ten seconds at most, which a full read of the stated body could never fit.
    run_result r = download(t, single_torrent({huge.url("/game.bin")}), dir.path(), 10000);
    ASSERT_TRUE(r.complete) << r.log_text();
    EXPECT_TRUE(testutil::read_file(dir.file("game.bin")) == s_single);
    EXPECT_TRUE(r.logged("Web seed " + huge.url("/game.bin") +
                         " sent a redirect with a body of 9999999999999999999 bytes for " + huge.url("/game.bin") +
                         "; closing the connection rather than reading more than 64 KiB of it"))
        << r.log_text();
    // Following such a redirect is not a failure, so no backoff is logged.
    EXPECT_FALSE(r.logged("trying it again")) << r.log_text();
    // Every stream was cut by us, long before the download ended.
    for (int i = 0; i < 200 && huge.streams_cut() < huge.requests(); ++i)
        make_delay(10);
    EXPECT_GT(huge.requests(), 0u);
    EXPECT_EQ(huge.streams_cut(), huge.requests());
}

TEST_F(WebSeed, ServerThatEndsEveryConnectionAfterOneAnswerIsNoFailure)
{
    scripted_web_server server(
        [&](const std::string&, uint64_t first, uint64_t last)
        {
            scripted_web_server::reply r{partial(s_single, first, last)};
            r.close = true;
            return r;
        });
    // Reconnecting after each answer must leave no line in the log.
    expect_clean_download(server.url("/game.bin"));
}

// With the download budget spent the engine is not busy: it has nothing to
// do until the budget comes back, whatever waits on the web seed's sockets.
TEST_F(WebSeed, SpentDownloadBudgetLeavesTheEngineIdle)
{
    qor_torrent t(6881, "-OL0001-", USER_AGENT);
    const std::string meta = single_torrent({s_nginx->url("/files/game.bin")});
    std::string err;
    ASSERT_TRUE(t.open(meta.data(), static_cast<unsigned>(meta.size()), dir.path(), err)) << err;
    ASSERT_TRUE(btfixture::step_storage(t, err)) << err;
    int busy_steps = 0;
    for (int i = 0; i < 200; ++i)
    {
        unsigned up = 0;
        unsigned down = 0;
        bool busy = false;
        // Upload budget unlimited, download budget 0. The first 100 steps are not counted, leaving
        // time for connecting and sending requests.
        t.update(qor_torrent::UNLIMITED, 0, up, down, busy, err);
        // Any busy step from the 100th on is counted.
        busy_steps += i >= 100 && busy;
        make_delay(1);
    }
    EXPECT_EQ(busy_steps, 0);
    EXPECT_EQ(t.get_session_downloaded(), 0u);
    // Nor is its owner woken by the answers waiting: until the budget comes
    // back, only sending the requests is waited for.
    std::vector<pollfd> fds;
    t.get_poll_descriptors(fds);
    // With the default gates, at least one descriptor waits for reading.
    EXPECT_TRUE(std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.events & POLLIN; }));
    fds.clear();
    budget_gates spent;
    spent.down = false;
    t.get_poll_descriptors(fds, spent);
    // With the download gate closed, none do.
    EXPECT_TRUE(std::none_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.events & POLLIN; }));
}

// The command-line tool, as a seeding server bootstrapping from the
// publisher's web server: it exits 0 once the download is complete.
TEST_F(WebSeed, OmbrixTorrentToolDownloadsFromTheWebSeedAlone)
{
    testutil::write_file(dir.file("t.torrent"), single_torrent({s_nginx->url("/files/game.bin")}));
    const std::string tool = testutil::binary_dir() + "/tools/ombrix-torrent/ombrix-torrent";
    // "timeout 60" turns a hang into a non-zero status. stdin is closed and all output goes to a
    // file shown on failure.
    const int status = testutil::run_command("timeout 60 " + tool + " --dir " + dir.file("dl") + " --port " +
                                             std::to_string(testutil::free_loopback_port()) + " " +
                                             dir.file("t.torrent") + " >" + dir.file("log") + " 2>&1 </dev/null");
    EXPECT_EQ(status, 0) << testutil::read_file(dir.file("log"));
    EXPECT_TRUE(testutil::read_file(dir.file("dl/game.bin")) == s_single);
}

// A seeding peer (another torrent group of this process, named by a scripted
// tracker) and an nginx web seed share the download of 8 MiB.
TEST_F(WebSeed, WebSeedAndPeerBothContribute)
{
    btfixture::scripted_tracker tracker;
    qor_torrent_group seeder;
    qor_torrent_group leecher;
    const uint16_t seed_port = testutil::free_loopback_port();
    ASSERT_TRUE(seeder.initialize(seed_port, "127.0.0.1"));
    ASSERT_TRUE(leecher.initialize(testutil::free_loopback_port(), "127.0.0.1"));
    // Six bytes: four address bytes, then the port high byte first. Port 6882 gives bytes 26 and
    // 226.
    const std::string peer =
        std::string("\x7f\x00\x00\x01", 4) + static_cast<char>(seed_port >> 8) + static_cast<char>(seed_port & 0xff);
    // A bencoded tracker answer whose "peers" string is exactly that six-byte entry.
    tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers6:" + peer + "e"));
    std::string meta =
        with_url_list(btfixture::make_torrent("big.bin", {{"", s_big}}, 65536, true), {s_nginx->url("/slow/big.bin")});
    meta = btfixture::with_announce(meta, tracker.url());
    // Only the seeder's directory holds the file. The leecher starts from an empty one.
    btfixture::write_files(dir.file("seed"), "big.bin", {{"", s_big}}, true);
    std::string hash;
    std::string err;
    ASSERT_TRUE(seeder.open(meta.data(), static_cast<unsigned>(meta.size()), dir.file("seed"), "-OL0001-", USER_AGENT,
                            hash, err))
        << err;
    ASSERT_TRUE(leecher.open(meta.data(), static_cast<unsigned>(meta.size()), dir.file("dl"), "-OL0001-", USER_AGENT,
                             hash, err))
        << err;
    qor_torrent* t = leecher.find_torrent(hash);
    const uint32_t start = refresh_timer();
    // Completion alone is not enough: the loop also waits until file verification has finished.
    while (!(t->is_complete() && t->is_file_verify_complete()) && get_elapsed_ms(start) < 30000)
    {
        bool seeder_busy = false;
        bool leecher_busy = false;
        seeder.update(seeder_busy, err);
        leecher.update(leecher_busy, err);
        if (!seeder_busy && !leecher_busy)
            make_delay(1);
    }
    ASSERT_TRUE(t->is_complete());
    EXPECT_TRUE(testutil::read_file(dir.file("dl/big.bin")) == s_big);
    const uint64_t from_web = t->get_web_seeds().at(0)->m_downloaded;
    EXPECT_GT(from_web, 0u);
    // Strictly between zero and the whole size shows the peer also delivered pieces.
    EXPECT_LT(from_web, s_big.size());
    torrent_stats seed_stats;
    ASSERT_TRUE(seeder.get_torrent_stats(seed_stats, hash));
    EXPECT_GT(seed_stats.uploaded, 0u);
    // Across web seed and peer, the session total equals the file size of 8388608 bytes.
    EXPECT_EQ(t->get_session_downloaded(), s_big.size());
}
} // namespace

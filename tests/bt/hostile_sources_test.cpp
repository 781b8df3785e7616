// One bad source among good ones, on loopback with real parts: a scripted
// peer that answers one request per connection with random bytes, chokes,
// and dials again under a new peer id (bench/bt/poison_peer), and nginx
// serving a corrupt copy of the file as a web seed; beside them an honest
// peer (a torrent group of this process, held to 1 MB/s so that the bad
// source has its chance) or a good web seed (nginx at 1 MB/s a connection).
// Each download must finish byte-exact, and only the bad source is blamed.
#include "bt/torrent_group.h"
#include "support/qor_digest.h"
#include "support/qor_timer.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/nginx.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
const std::string USER_AGENT = "OmbrixLoader/test";
constexpr uint32_t PIECE = 32768;
constexpr uint32_t PIECES = 64;
const char* const POISONER_IP = "127.0.0.2";

using btfixture::bstr;
using btfixture::pattern;

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// The poisoning peer, run for the length of one download.
class poisoner
{
public:
    poisoner(const std::string& info_hash, uint16_t port, const std::string& log) : m_log(log)
    {
        m_pid = testutil::spawn_logged({testutil::binary_dir() + "/bench/bt/poison_peer", hex(info_hash),
                                        std::to_string(PIECES), "127.0.0.1:" + std::to_string(port), POISONER_IP, "60"},
                                       "/", log, false);
    }
    ~poisoner() { stop(); }
    // Its figures line ("connections=N poisoned=N refused=N").
    std::string stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        return testutil::read_file(m_log);
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
};

class HostileSources : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = new testutil::scratch_dir();
        s_data = pattern(size_t(PIECES) * PIECE, 21);
        for (const char* sub : {"files", "bad"})
            mkdir(s_root->file(sub).c_str(), 0700);
        testutil::write_file(s_root->file("files/game.bin"), s_data);
        // A stale copy: every piece differs.
        testutil::write_file(s_root->file("bad/game.bin"), pattern(s_data.size(), 22));
        testutil::nginx_server::config cfg;
        cfg.root = s_root->path();
        // The good web seed answers its requests at a steady pace, so a
        // peer connected from the start is always asked for blocks beside it.
        cfg.pace("/slow/", s_root->file("files/"), 40, 64);
        s_nginx = new testutil::nginx_server();
        std::string err;
        ASSERT_TRUE(s_nginx->start(cfg, err)) << err;
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_root;
    }

    struct sources
    {
        bool honest_peer = false;
        bool poisoning_peer = false;
        std::vector<std::string> web_seeds; // paths on nginx
    };
    struct outcome
    {
        bool complete = false;
        std::string log;
        uint32_t hash_fails = 0;
        bool peer_banned = false;     // the honest peer's address
        bool poisoner_banned = false; // the poisoner's address
        std::vector<uint32_t> web_seed_failures;
        std::vector<bool> web_seed_dropped;
        std::string poisoner_figures;
        bool logged(const std::string& part) const { return log.find(part) != std::string::npos; }
    };

    // Into a directory of its own under the test's.
    outcome download(const sources& from, const std::string& sub)
    {
        outcome out;
        const std::string at = dir.file(sub);
        btfixture::scripted_tracker tracker;
        qor_torrent_group seeder;
        qor_torrent_group leecher;
        const uint16_t seed_port = testutil::free_loopback_port();
        const uint16_t leech_port = testutil::free_loopback_port();
        EXPECT_TRUE(seeder.initialize(seed_port, "127.0.0.1"));
        EXPECT_TRUE(leecher.initialize(leech_port, "127.0.0.1"));
        seeder.set_ul_limit(1000000);
        std::string peers;
        if (from.honest_peer)
            peers = std::string("\x7f\x00\x00\x01", 4) + static_cast<char>(seed_port >> 8) +
                    static_cast<char>(seed_port & 0xff);
        tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers" + bstr(peers) + "e"));

        std::string meta = btfixture::make_torrent("game.bin", {{"", s_data}}, PIECE, true);
        // make_torrent puts the info dictionary last.
        const size_t info_at = meta.find(bstr("info")) + 6;
        std::string hash = qor_digest::of(qor_digest::SHA1, meta.substr(info_at, meta.size() - 1 - info_at));
        meta = btfixture::with_announce(meta, tracker.url());
        std::vector<std::string> web_seeds;
        for (const std::string& path : from.web_seeds)
            web_seeds.push_back(s_nginx->url(path));
        if (!web_seeds.empty())
            meta = btfixture::with_url_list(meta, web_seeds);
        std::string err;
        // Dialling before the torrent opens, so that it is there from the
        // first request on, however slowly this machine starts it.
        std::unique_ptr<poisoner> bad;
        if (from.poisoning_peer)
            bad = std::make_unique<poisoner>(hash, leech_port, dir.file(sub + ".poisoner.log"));
        if (from.honest_peer)
        {
            btfixture::write_files(at + "/seed", "game.bin", {{"", s_data}}, true);
            EXPECT_TRUE(seeder.open(meta.data(), static_cast<unsigned>(meta.size()), at + "/seed", "-OL0001-",
                                    USER_AGENT, hash, err))
                << err;
        }
        EXPECT_TRUE(leecher.open(meta.data(), static_cast<unsigned>(meta.size()), at + "/dl", "-OL0001-", USER_AGENT,
                                 hash, err))
            << err;
        qor_torrent* t = leecher.find_torrent(hash);
        web_seed_limits limits;
        limits.first_backoff_ms = 120000;
        t->set_web_seed_limits(limits);
        const uint32_t start = refresh_timer();
        while (!(t->is_complete() && t->is_file_verify_complete()) && get_elapsed_ms(start) < 40000)
        {
            bool seeder_busy = false;
            bool leecher_busy = false;
            seeder.update(seeder_busy, err);
            leecher.update(leecher_busy, err);
            for (const std::string& line : t->get_connect_log())
                out.log += line + "\n";
            if (!seeder_busy && !leecher_busy)
                leecher.wait_for_sockets(1);
        }
        if (bad)
            out.poisoner_figures = bad->stop();
        for (const std::string& line : t->get_connect_log())
            out.log += line + "\n";
        out.complete = t->is_complete();
        out.hash_fails = t->get_hash_fails();
        out.peer_banned = t->is_banned("127.0.0.1");
        out.poisoner_banned = t->is_banned(POISONER_IP);
        for (const auto& ws : t->get_web_seeds())
        {
            out.web_seed_failures.push_back(ws->hash_failures());
            out.web_seed_dropped.push_back(ws->dropped());
        }
        leecher.shutdown(0);
        EXPECT_TRUE(testutil::read_file(at + "/dl/game.bin") == s_data);
        return out;
    }

    static testutil::scratch_dir* s_root;
    static testutil::nginx_server* s_nginx;
    static std::string s_data;
    testutil::scratch_dir dir;
};

testutil::scratch_dir* HostileSources::s_root = nullptr;
testutil::nginx_server* HostileSources::s_nginx = nullptr;
std::string HostileSources::s_data;

TEST_F(HostileSources, OnlyTheBadSourceIsBlamedAndTheDownloadFinishes)
{
    struct
    {
        const char* what;
        sources from;
        bool poisoned;
        std::vector<bool> dropped; // per web seed
    } cases[] = {
        {"poisoning peer beside an honest peer", {true, true, {}}, true, {}},
        {"poisoning peer beside a good web seed", {false, true, {"/slow/game.bin"}}, true, {false}},
        {"corrupt web seed beside an honest peer", {true, false, {"/bad/game.bin"}}, false, {true}},
        {"corrupt web seed beside a good web seed",
         {false, false, {"/bad/game.bin", "/slow/game.bin"}},
         false,
         {true, false}},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const outcome o = download(c.from, "case" + std::to_string(n++));
        ASSERT_TRUE(o.complete) << o.log << o.poisoner_figures;
        EXPECT_GT(o.hash_fails, 0u) << "the bad source had no part in it: " << o.poisoner_figures << "\n" << o.log;
        EXPECT_FALSE(o.peer_banned) << o.log;
        EXPECT_FALSE(o.logged("127.0.0.1 (OmbrixLoader")) << "the honest peer was dropped\n" << o.log;
        EXPECT_EQ(o.poisoner_banned, c.poisoned) << o.log;
        if (c.poisoned)
        {
            EXPECT_TRUE(o.logged(std::string("Banned ") + POISONER_IP +
                                 " for this session: it sent data that failed the hash check"))
                << o.log;
        }
        ASSERT_EQ(o.web_seed_dropped.size(), c.dropped.size());
        for (size_t i = 0; i < c.dropped.size(); ++i)
        {
            EXPECT_EQ(o.web_seed_dropped[i], c.dropped[i]) << "web seed " << i << "\n" << o.log;
            if (!c.dropped[i])
            {
                EXPECT_EQ(o.web_seed_failures[i], 0u) << "a good web seed was blamed\n" << o.log;
            }
        }
    }
}
} // namespace

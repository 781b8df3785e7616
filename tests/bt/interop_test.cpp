// ombrix-torrent against real BitTorrent clients and a real tracker, all on
// the loopback interface of a network namespace of its own, data compared
// byte for byte: downloading from aria2, libtorrent and Transmission,
// seeding to them and to ctorrent, a swarm of three, and a hostile peer of
// our own that serves corrupted blocks.
#include "bt/udp_tracker.h"
#include "support/qor_timer.h"
#include "tests/bt/interop_lab.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using btinterop::netns_lab;
using testutil::read_file;

namespace
{
const unsigned TRACKER_PORT = 6969;
const std::string ANNOUNCE = "http://127.0.0.1:6969/announce";
const unsigned RUN_LIMIT_MS = 120000;

class Interop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!lab.ok())
            GTEST_SKIP() << lab.why_not();
        for (const char* program : {"opentracker", "aria2c", "mktorrent"})
        {
            if (!btinterop::have_program(program))
                GTEST_SKIP() << program << " is not installed";
        }
        testutil::run_command("mkdir -p '" + dir.file("seed/multi/sub") + "' '" + dir.file("tracker") + "'");
    }

    // A multi-file torrent over files of these sizes, and the tracker that
    // knows it.
    void make_swarm(const std::vector<size_t>& sizes, unsigned piece_log)
    {
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            std::string name = i % 2 ? "sub/file" : "file";
            btinterop::write_random_file(dir.file("seed/multi/" + name + std::to_string(i)), sizes[i], i + 1);
            files.push_back("multi/" + name + std::to_string(i));
        }
        torrent = dir.file("multi.torrent");
        ASSERT_TRUE(btinterop::make_torrent_file(dir.file("seed/multi"), torrent, ANNOUNCE, piece_log, info_hash_hex));
        ASSERT_NO_FATAL_FAILURE(start_tracker());
    }

    // A client that finds no tracker at its start may not try again for a
    // minute or more, so every test waits until the tracker answers.
    void start_tracker()
    {
        ASSERT_GT(btinterop::start_opentracker(lab, dir.file("tracker"), TRACKER_PORT, {info_hash_hex}), 0);
        ASSERT_TRUE(btinterop::wait_for_seeders(lab, TRACKER_PORT, info_hash_hex, 0)) << "opentracker does not answer";
    }

    // A single-file torrent of this size.
    void make_single(size_t size, unsigned piece_log, const std::string& announce = ANNOUNCE)
    {
        btinterop::write_random_file(dir.file("seed/single.bin"), size, 99);
        files.push_back("single.bin");
        torrent = dir.file("single.torrent");
        ASSERT_TRUE(
            btinterop::make_torrent_file(dir.file("seed/single.bin"), torrent, announce, piece_log, info_hash_hex));
        ASSERT_NO_FATAL_FAILURE(start_tracker());
    }

    // The client started next learns of every seeder from its first
    // announce; otherwise it might not ask the tracker again for minutes.
    void wait_for_seeders(int seeders)
    {
        ASSERT_TRUE(btinterop::wait_for_seeders(lab, TRACKER_PORT, info_hash_hex, seeders))
            << "the tracker lists " << btinterop::tracker_seeders(lab, TRACKER_PORT, info_hash_hex) << " seeders";
    }

    // Our seed, listed by the tracker before the caller starts a leecher.
    void start_our_seed(pid_t& ours)
    {
        ours =
            lab.start(btinterop::ombrix_torrent(torrent, dir.file("seed"), 7002, {"--seed"}), dir.path(), log("ours"));
        ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1)) << read_file(log("ours"));
    }

    // A seeder stopped by a signal closes nicely and reports success.
    void expect_seed_stops(pid_t ours)
    {
        kill(ours, SIGTERM);
        EXPECT_EQ(lab.wait_exit(ours, 40000), 0) << read_file(log("ours"));
    }

    void expect_same_data(const std::string& download_dir)
    {
        for (const std::string& f : files)
        {
            ASSERT_TRUE(testutil::file_exists(download_dir + "/" + f)) << f;
            EXPECT_TRUE(read_file(download_dir + "/" + f) == read_file(dir.file("seed/" + f))) << f << " differs";
        }
    }

    // Waits for ombrix-torrent to finish its download; shows its output when
    // it did not.
    void expect_download_ends(pid_t pid, const std::string& log)
    {
        int status = lab.wait_exit(pid, RUN_LIMIT_MS);
        EXPECT_EQ(status, 0) << read_file(log);
    }

    std::string log(const std::string& name) { return dir.file(name + ".log"); }

    testutil::scratch_dir dir;
    netns_lab lab;
    std::vector<std::string> files;
    std::string torrent;
    std::string info_hash_hex;
};

TEST_F(Interop, DownloadsMultiFileTorrentFromAria2Seeder)
{
    ASSERT_NO_FATAL_FAILURE(make_swarm({1500000, 700001, 17, 300000}, 16));
    lab.start(btinterop::aria2_seeder(torrent, dir.file("seed"), 7001), dir.path(), log("aria2"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
    pid_t ours = lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002), dir.path(), log("ours"));
    expect_download_ends(ours, log("ours"));
    expect_same_data(dir.file("dl"));
}

TEST_F(Interop, DownloadsMultiFileTorrentFromLibtorrentSeeder)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    ASSERT_NO_FATAL_FAILURE(make_swarm({1200000, 900000, 5}, 17));
    lab.start(btinterop::libtorrent_client("seed", torrent, dir.file("seed"), 7001), dir.path(), log("libtorrent"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
    pid_t ours = lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002), dir.path(), log("ours"));
    expect_download_ends(ours, log("ours"));
    expect_same_data(dir.file("dl"));
}

TEST_F(Interop, LibtorrentDownloadsFromOurSeed)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    ASSERT_NO_FATAL_FAILURE(make_swarm({1000000, 1100000, 3000}, 16));
    pid_t ours = -1;
    ASSERT_NO_FATAL_FAILURE(start_our_seed(ours));
    pid_t leecher =
        lab.start(btinterop::libtorrent_client("leech", torrent, dir.file("dl"), 7001), dir.path(), log("libtorrent"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("libtorrent")) << read_file(log("ours"));
    expect_same_data(dir.file("dl"));
    expect_seed_stops(ours);
}

// aria2 as a leecher starts without a bitfield, says `interested` and sends
// its bitfield once it has a piece; it must get the whole torrent from us.
// It dials with the encrypted handshake first and tries plain bytes only 20
// to 70 seconds later: taken at once, the download is over long before.
TEST_F(Interop, Aria2DownloadsSingleFileFromOurSeed)
{
    ASSERT_NO_FATAL_FAILURE(make_single(1300000, 16));
    pid_t ours = -1;
    ASSERT_NO_FATAL_FAILURE(start_our_seed(ours));
    const auto start = std::chrono::steady_clock::now();
    pid_t leecher = lab.start(btinterop::aria2_leecher(torrent, dir.file("dl"), 7001), dir.path(), log("aria2"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("aria2")) << read_file(log("ours"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << read_file(log("ours"));
    expect_same_data(dir.file("dl"));
    expect_seed_stops(ours);
}

// aria2 that requires the encrypted handshake both ways: it closes a plain
// one, so our dial tries again encrypted; it dials us encrypted. Offered
// both, it chooses plain bytes after the handshake; our seed that requires
// encryption offers and accepts RC4 alone.
TEST_F(Interop, Aria2RequiringEncryptionBothWays)
{
    const std::vector<std::string> require = {"--bt-require-crypto=true"};
    ASSERT_NO_FATAL_FAILURE(make_single(700000, 15));
    pid_t aria2_seed =
        lab.start(btinterop::aria2_seeder(torrent, dir.file("seed"), 7001, require), dir.path(), log("aria2-seed"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
    pid_t ours =
        lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002, {"--log"}), dir.path(), log("ours-leech"));
    expect_download_ends(ours, log("ours-leech"));
    expect_same_data(dir.file("dl"));
    EXPECT_NE(read_file(log("ours-leech")).find("Encrypted connection to 127.0.0.1:7001 (plaintext)"),
              std::string::npos)
        << read_file(log("ours-leech"));

    // The aria2 leecher below gets the torrent from our seed alone.
    lab.stop(aria2_seed);
    pid_t seed = lab.start(
        btinterop::ombrix_torrent(torrent, dir.file("seed"), 7003, {"--seed", "--log", "--encryption", "require"}),
        dir.path(), log("ours-seed"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1)) << read_file(log("ours-seed"));
    pid_t leecher =
        lab.start(btinterop::aria2_leecher(torrent, dir.file("dl2"), 7004, require), dir.path(), log("aria2-leech"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("aria2-leech")) << read_file(log("ours-seed"));
    expect_same_data(dir.file("dl2"));
    expect_seed_stops(seed);
    // Whichever side dialled, the connection is RC4 (its log is complete
    // once it has ended).
    const std::string seed_log = read_file(log("ours-seed"));
    EXPECT_NE(seed_log.find("Encrypted connection"), std::string::npos) << seed_log;
    EXPECT_NE(seed_log.find(" (RC4)"), std::string::npos) << seed_log;
    EXPECT_EQ(seed_log.find(" (plaintext)"), std::string::npos) << seed_log;
}

TEST_F(Interop, Aria2DownloadsMultiFileFromOurSeed)
{
    ASSERT_NO_FATAL_FAILURE(make_swarm({900000, 650001, 11}, 15));
    pid_t ours = -1;
    ASSERT_NO_FATAL_FAILURE(start_our_seed(ours));
    pid_t leecher = lab.start(btinterop::aria2_leecher(torrent, dir.file("dl"), 7001), dir.path(), log("aria2"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("aria2")) << read_file(log("ours"));
    expect_same_data(dir.file("dl"));
    expect_seed_stops(ours);
}

// Transmission 3, the desktop client many players run. As a seeder it
// answers only what is asked, a round of blocks per half second: a peer
// that keeps a short pipeline gets a trickle from it. As a leecher it
// queues thousands of requests at once, and it never dials a loopback peer
// the tracker names, so our seed must find it through the tracker and dial.
class TransmissionInterop : public Interop
{
protected:
    void SetUp() override
    {
        Interop::SetUp();
        if (IsSkipped())
            return;
        if (!btinterop::have_program("transmission-daemon") || !btinterop::have_program("transmission-remote"))
            GTEST_SKIP() << "transmission-daemon is not installed";
    }

    void start_transmission(const std::string& data_dir)
    {
        testutil::run_command("mkdir -p '" + data_dir + "'");
        lab.start(btinterop::transmission_daemon(dir.file("transmission"), PEER_PORT, RPC_PORT, encryption), dir.path(),
                  log("transmission"));
        ASSERT_TRUE(btinterop::transmission_add(lab, RPC_PORT, torrent, data_dir)) << read_file(log("transmission"));
    }

    void we_download_from_transmission(const std::vector<std::string>& our_flags = {})
    {
        ASSERT_NO_FATAL_FAILURE(start_transmission(dir.file("seed")));
        ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
        pid_t ours =
            lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002, our_flags), dir.path(), log("ours"));
        expect_download_ends(ours, log("ours"));
        expect_same_data(dir.file("dl"));
    }

    void transmission_downloads_from_us()
    {
        ASSERT_NO_FATAL_FAILURE(start_transmission(dir.file("dl")));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (btinterop::tracker_leechers(lab, TRACKER_PORT, info_hash_hex) < 1 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GE(btinterop::tracker_leechers(lab, TRACKER_PORT, info_hash_hex), 1) << "Transmission did not announce";
        pid_t ours = -1;
        ASSERT_NO_FATAL_FAILURE(start_our_seed(ours));
        end = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
        while (!btinterop::transmission_done(lab, RPC_PORT) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(btinterop::transmission_done(lab, RPC_PORT))
            << btinterop::transmission_remote(lab, RPC_PORT, "-t all -i") << read_file(log("ours"));
        expect_same_data(dir.file("dl"));
        expect_seed_stops(ours);
    }

    static constexpr unsigned PEER_PORT = 7011;
    static constexpr unsigned RPC_PORT = 9191;
    int encryption = 0; // Transmission's setting
};

TEST_F(TransmissionInterop, WeDownloadASingleFileFromTransmission)
{
    ASSERT_NO_FATAL_FAILURE(make_single(12 << 20, 18));
    we_download_from_transmission();
}

TEST_F(TransmissionInterop, WeDownloadAMultiFileTorrentFromTransmission)
{
    ASSERT_NO_FATAL_FAILURE(make_swarm({3000000, 2500001, 19, 700000}, 16));
    we_download_from_transmission();
}

TEST_F(TransmissionInterop, TransmissionDownloadsASingleFileFromUs)
{
    ASSERT_NO_FATAL_FAILURE(make_single(12 << 20, 18));
    transmission_downloads_from_us();
}

TEST_F(TransmissionInterop, TransmissionDownloadsAMultiFileTorrentFromUs)
{
    ASSERT_NO_FATAL_FAILURE(make_swarm({3000000, 2500001, 19, 700000}, 16));
    transmission_downloads_from_us();
}

// Transmission that requires encryption closes a plain handshake and
// refuses plain dials: ours, plain first by default, dials again encrypted.
TEST_F(TransmissionInterop, TransmissionRequiringEncryptionDownloadsFromUs)
{
    encryption = 2;
    ASSERT_NO_FATAL_FAILURE(make_single(1500000, 16));
    transmission_downloads_from_us();
}

TEST_F(TransmissionInterop, WeDownloadFromTransmissionRequiringEncryption)
{
    encryption = 2;
    ASSERT_NO_FATAL_FAILURE(make_single(1500000, 16));
    we_download_from_transmission({"--encryption", "prefer"});
}

// ctorrent, a strict classic client, on an address of its own.
TEST_F(Interop, CtorrentDownloadsFromOurSeed)
{
    if (!btinterop::have_program("ctorrent"))
        GTEST_SKIP() << "ctorrent is not installed";
    ASSERT_NO_FATAL_FAILURE(make_swarm({1100000, 400000, 5}, 16));
    pid_t ours = -1;
    ASSERT_NO_FATAL_FAILURE(start_our_seed(ours));
    testutil::run_command("mkdir -p '" + dir.file("dl-ct") + "'");
    pid_t leecher = lab.start(btinterop::ctorrent_leecher(torrent, 7001), dir.file("dl-ct"), log("ctorrent"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("ctorrent")) << read_file(log("ours"));
    expect_same_data(dir.file("dl-ct"));
    expect_seed_stops(ours);
}

TEST_F(Interop, SwarmOfRealSeederRealLeecherAndOursCompletes)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    ASSERT_NO_FATAL_FAILURE(make_swarm({1700000, 600000, 99}, 16));
    lab.start(btinterop::aria2_seeder(torrent, dir.file("seed"), 7001), dir.path(), log("aria2"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
    pid_t ours = lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl-ours"), 7002), dir.path(), log("ours"));
    pid_t leecher = lab.start(btinterop::libtorrent_client("leech", torrent, dir.file("dl-lt"), 7003), dir.path(),
                              log("libtorrent"));
    expect_download_ends(ours, log("ours"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("libtorrent"));
    expect_same_data(dir.file("dl-ours"));
    expect_same_data(dir.file("dl-lt"));
}

namespace
{
const std::string UDP_ANNOUNCE = "udp://127.0.0.1:6969/announce";

std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The tracker's scrape answer for the torrent over UDP, asked by our own
// client from inside the lab: the seeders, or -1.
int udp_scrape_seeders(const netns_lab& lab, const std::string& info_hash_hex)
{
    int seeders = -1;
    std::thread asker(
        [&]
        {
            if (!lab.enter_from_thread())
                return;
            udp_tracker_client client;
            client.start_scrape("127.0.0.1", TRACKER_PORT, {unhex(info_hash_hex)}, refresh_timer(), 10000);
            udp_step r = udp_step::pending;
            while ((r = client.step()) == udp_step::pending)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (r == udp_step::done && client.answer().scrape.size() == 1)
                seeders = static_cast<int>(client.answer().scrape[0].seeders);
        });
    asker.join();
    return seeders;
}

// Something accepts connections on 127.0.0.1:port inside the lab, within
// timeout_ms.
bool wait_listening(const netns_lab& lab, unsigned port, unsigned timeout_ms)
{
    bool up = false;
    std::thread prober(
        [&]
        {
            if (!lab.enter_from_thread())
                return;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            while (!up && std::chrono::steady_clock::now() < end)
            {
                int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(port));
                up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                close(s);
                if (!up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    prober.join();
    return up;
}
} // namespace

// The tracker's UDP port only: aria2 seeds and we download, both announcing
// over UDP; our own scrape over UDP sees the seeder.
TEST_F(Interop, UdpTrackerBringsOurLeecherToAria2Seeder)
{
    ASSERT_NO_FATAL_FAILURE(make_single(1100000, 16, UDP_ANNOUNCE));
    // aria2 speaks to UDP trackers only with its DHT on; in the lab it has
    // nobody to reach.
    std::vector<std::string> aria2 = btinterop::aria2_seeder(torrent, dir.file("seed"), 7001);
    aria2.insert(aria2.end() - 1,
                 {"--enable-dht=true", "--dht-listen-port=7011", "--dht-file-path=" + dir.file("dht.dat")});
    lab.start(aria2, dir.path(), log("aria2"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
    EXPECT_EQ(udp_scrape_seeders(lab, info_hash_hex), 1);
    pid_t ours = lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002), dir.path(), log("ours"));
    expect_download_ends(ours, log("ours"));
    expect_same_data(dir.file("dl"));
    EXPECT_EQ(read_file(log("ours")).find("ombrix-torrent: "), std::string::npos) << read_file(log("ours"));
}

// A libtorrent leecher that has only the magnet link and our address: it
// takes the info dictionary from us, then the data.
TEST_F(Interop, LibtorrentLeecherFromAMagnetLinkCompletesFromOurSeed)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    ASSERT_NO_FATAL_FAILURE(make_swarm({900000, 40000, 5}, 15));
    pid_t ours = 0;
    ASSERT_NO_FATAL_FAILURE(start_our_seed(ours));
    const std::string magnet = "magnet:?xt=urn:btih:" + info_hash_hex + "&dn=multi";
    pid_t leecher = lab.start(
        btinterop::libtorrent_client("leech", magnet, dir.file("dl-lt"), 7003, {"--connect", "127.0.0.1:7002"}),
        dir.path(), log("libtorrent"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("libtorrent")) << read_file(log("ours"));
    expect_same_data(dir.file("dl-lt"));
    expect_seed_stops(ours);
}

// Our downloader given only a magnet link: the tracker it names (asked over
// UDP) lists a libtorrent seed, which gives the info dictionary, then the
// data.
TEST_F(Interop, WeDownloadFromAMagnetLinkWithALibtorrentSeed)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    ASSERT_NO_FATAL_FAILURE(make_swarm({700000, 300001, 12}, 15));
    lab.start(btinterop::libtorrent_client("seed", torrent, dir.file("seed"), 7001), dir.path(), log("libtorrent"));
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
    const std::string magnet =
        "magnet:?xt=urn:btih:" + info_hash_hex + "&dn=multi&tr=udp%3A%2F%2F127.0.0.1%3A6969%2Fannounce";
    pid_t ours = lab.start(btinterop::ombrix_torrent(magnet, dir.file("dl"), 7002), dir.path(), log("ours"));
    expect_download_ends(ours, log("ours"));
    expect_same_data(dir.file("dl"));
    EXPECT_NE(read_file(log("ours")).find("Metadata: "), std::string::npos) << read_file(log("ours"));
}

// Two libtorrent leechers that each know only our seed (their tracker is
// gone), which uploads slowly: each is told of the other by peer exchange
// and connects to it.
TEST_F(Interop, PeerExchangeLetsTwoLeechersFindEachOther)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    btinterop::write_random_file(dir.file("seed/single.bin"), 400000, 7);
    files.push_back("single.bin");
    torrent = dir.file("single.torrent");
    ASSERT_TRUE(btinterop::make_torrent_file(dir.file("seed/single.bin"), torrent, "http://127.0.0.1:6971/announce", 15,
                                             info_hash_hex));
    pid_t ours =
        lab.start(btinterop::ombrix_torrent(torrent, dir.file("seed"), 7002, {"--seed", "--up-limit", "200000"}),
                  dir.path(), log("ours"));
    // A leecher whose one peer does not answer yet would wait long to try again.
    ASSERT_TRUE(wait_listening(lab, 7002, 20000)) << read_file(log("ours"));
    std::vector<pid_t> leechers;
    for (unsigned i = 0; i < 2; ++i)
        leechers.push_back(
            lab.start(btinterop::libtorrent_client("leech", torrent, dir.file("dl" + std::to_string(i)), 7003 + i,
                                                   {"--connect", "127.0.0.1:7002", "--need-pex"}),
                      dir.path(), log("libtorrent" + std::to_string(i))));
    for (unsigned i = 0; i < 2; ++i)
    {
        EXPECT_EQ(lab.wait_exit(leechers[i], RUN_LIMIT_MS), 0)
            << read_file(log("libtorrent" + std::to_string(i))) << read_file(log("ours"));
        expect_same_data(dir.file("dl" + std::to_string(i)));
    }
    expect_seed_stops(ours);
}

// Our downloader with a copy of the torrent whose "announce-list" puts
// other trackers before the working one; the info hash stays the same, so
// the seeder (with the plain torrent) is in the same swarm.
class SeveralTrackers : public Interop
{
protected:
    std::string torrent_with_tiers(const std::vector<std::string>& tiers)
    {
        auto bstr = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
        std::string list = "l";
        for (const std::string& url : tiers)
            list += "l" + bstr(url) + "e";
        list += "e";
        std::string meta = read_file(torrent);
        size_t at = meta.find("4:infod");
        EXPECT_NE(at, std::string::npos);
        meta.insert(at, bstr("announce-list") + list);
        const std::string path = dir.file("tiers.torrent");
        testutil::write_file(path, meta);
        return path;
    }

    // The first tracker's failure shows in our output; that the download
    // ends at all shows that the next tracker was asked, as the seeder
    // learns of nobody before its own next announce.
    void download_through(const std::vector<std::string>& tiers, const std::string& first_failure)
    {
        ASSERT_NO_FATAL_FAILURE(make_single(1300000, 16));
        lab.start(btinterop::aria2_seeder(torrent, dir.file("seed"), 7001), dir.path(), log("aria2"));
        ASSERT_NO_FATAL_FAILURE(wait_for_seeders(1));
        const std::string tiered = torrent_with_tiers(tiers);
        pid_t ours = lab.start(btinterop::ombrix_torrent(tiered, dir.file("dl"), 7002), dir.path(), log("ours"));
        expect_download_ends(ours, log("ours"));
        expect_same_data(dir.file("dl"));
        EXPECT_NE(read_file(log("ours")).find("ombrix-torrent: " + first_failure), std::string::npos)
            << read_file(log("ours"));
    }
};

// A tier of an HTTP tracker where nobody listens, then the same tracker's
// UDP port.
TEST_F(SeveralTrackers, HttpTierUnreachableUdpTierUsed)
{
    download_through({"http://127.0.0.1:6971/announce", "udp://127.0.0.1:6969/announce"},
                     "Connection to tracker failed");
}

TEST_F(SeveralTrackers, FirstTierUnreachableSecondUsed)
{
    const std::string closed = "http://127.0.0.1:6971/announce";
    download_through({closed, ANNOUNCE}, "Connection to tracker failed");
}

// A real tracker that refuses the torrent ("failure reason"), then one that
// knows it.
TEST_F(SeveralTrackers, RefusingTrackerThenAWorkingOne)
{
    testutil::run_command("mkdir -p '" + dir.file("refuser/tracker") + "'");
    ASSERT_GT(btinterop::start_opentracker(lab, dir.file("refuser/tracker"), 6970, {std::string(40, '0')}), 0);
    ASSERT_TRUE(btinterop::wait_for_seeders(lab, 6970, std::string(40, '0'), 0)) << "opentracker does not answer";
    const std::string refusing = "http://127.0.0.1:6970/announce";
    download_through({refusing, ANNOUNCE}, "Requested download is not authorized");
}

// A peer that has every piece, unchokes at once and answers every request
// with bytes that are not the torrent's. It announces itself to the tracker
// like any client, from an address of its own (127.0.0.2): a peer that sends
// bad data is banned by address, and the good peers are on 127.0.0.1.
class hostile_peer
{
public:
    hostile_peer(const netns_lab& lab, const std::string& info_hash, uint16_t port, uint32_t pieces)
        : m_info_hash(info_hash), m_port(port), m_pieces(pieces)
    {
        m_thread = std::thread(
            [this, &lab]
            {
                if (lab.enter_from_thread())
                    run();
            });
    }
    ~hostile_peer()
    {
        m_stop = true;
        m_thread.join();
    }
    uint32_t blocks_served() const { return m_blocks; }
    // True once the tracker has answered its announce.
    bool announced() const { return m_announced; }

private:
    static constexpr uint32_t OWN_ADDRESS = INADDR_LOOPBACK + 1;

    static int connect_local(uint16_t port)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(OWN_ADDRESS);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        {
            close(s);
            return -1;
        }
        return s;
    }

    static void send_all(int s, const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size())
        {
            ssize_t n = send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }

    static std::string be32(uint32_t v)
    {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                static_cast<char>(v)};
    }

    void announce()
    {
        std::string q;
        for (unsigned char c : m_info_hash)
        {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02x", c);
            q += hex;
        }
        // The tracker may still be starting (slowly, on a busy machine).
        int s = -1;
        for (int tries = 0; tries < 1200 && s < 0 && !m_stop; ++tries)
        {
            s = connect_local(TRACKER_PORT);
            if (s < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (s < 0)
            return;
        send_all(s, "GET /announce?info_hash=" + q + "&peer_id=" + PEER_ID + "&port=" + std::to_string(m_port) +
                        "&uploaded=0&downloaded=0&left=0&compact=1&event=started HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        char buf[1024];
        ssize_t n = 0;
        bool answered = false;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0)
            answered = true;
        close(s);
        m_announced = answered;
    }

    // Answers what the connection sent; false to drop it.
    bool serve(int s, std::string& in, bool& greeted)
    {
        if (!greeted)
        {
            if (in.size() < 68)
                return true;
            if (in.compare(0, 20,
                           "\x13"
                           "BitTorrent protocol") != 0 ||
                in.compare(28, 20, m_info_hash) != 0)
                return false;
            std::string bits((m_pieces + 7) / 8, '\xff');
            if (m_pieces % 8)
                bits.back() = static_cast<char>(0xff << (8 - m_pieces % 8));
            send_all(s, "\x13"
                        "BitTorrent protocol" +
                            std::string(8, '\0') + m_info_hash + PEER_ID);
            send_all(s, be32(1 + bits.size()) + "\x05" + bits + be32(1) + "\x01");
            in.erase(0, 68);
            greeted = true;
        }
        while (in.size() >= 4)
        {
            uint32_t len = (uint32_t(uint8_t(in[0])) << 24) | (uint32_t(uint8_t(in[1])) << 16) |
                           (uint32_t(uint8_t(in[2])) << 8) | uint8_t(in[3]);
            if (len > 1 << 20)
                return false;
            if (in.size() < 4 + len)
                return true;
            if (len == 13 && in[4] == 6)
            {
                uint32_t length = (uint32_t(uint8_t(in[13])) << 24) | (uint32_t(uint8_t(in[14])) << 16) |
                                  (uint32_t(uint8_t(in[15])) << 8) | uint8_t(in[16]);
                if (length > 131072)
                    return false;
                send_all(s, be32(9 + length) + "\x07" + in.substr(5, 8) + std::string(length, '\x5a'));
                ++m_blocks;
            }
            in.erase(0, 4 + len);
        }
        return true;
    }

    void run()
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(OWN_ADDRESS);
        a.sin_port = htons(m_port);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0)
        {
            close(listener);
            return;
        }
        announce();
        struct conn
        {
            std::string in;
            bool greeted = false;
        };
        std::map<int, conn> conns;
        while (!m_stop)
        {
            std::vector<pollfd> fds = {{listener, POLLIN, 0}};
            for (const auto& c : conns)
                fds.push_back({c.first, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
            {
                int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (s >= 0)
                    conns[s];
            }
            for (size_t i = 1; i < fds.size(); ++i)
            {
                if (!fds[i].revents)
                    continue;
                int s = fds[i].fd;
                char buf[4096];
                ssize_t n = recv(s, buf, sizeof buf, 0);
                conn& c = conns[s];
                if (n > 0)
                    c.in.append(buf, static_cast<size_t>(n));
                if (n <= 0 || !serve(s, c.in, c.greeted))
                {
                    close(s);
                    conns.erase(s);
                }
            }
        }
        for (const auto& c : conns)
            close(c.first);
        close(listener);
    }

    const std::string PEER_ID = "-XX0001-hostilepeer0";
    std::string m_info_hash;
    uint16_t m_port;
    uint32_t m_pieces;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_blocks{0};
    std::atomic<bool> m_announced{false};
    std::thread m_thread;
};

// In end-game the hostile peer answers every request first and the good
// peer's requests for the same blocks are cancelled, so the download only
// completes because the hostile peer is banned once its data fails (alone, or
// compared with the copy fetched again from the good peer), and only it.
TEST_F(Interop, CorruptBlocksFromHostilePeerAreFetchedAgainFromGoodPeer)
{
    const size_t size = 6 * 1024 * 1024;
    ASSERT_NO_FATAL_FAILURE(make_swarm({size}, 16));
    std::string raw_hash;
    for (size_t i = 0; i < info_hash_hex.size(); i += 2)
        raw_hash += static_cast<char>(std::stoi(info_hash_hex.substr(i, 2), nullptr, 16));
    hostile_peer hostile(lab, raw_hash, 7003, static_cast<uint32_t>(size >> 16));
    lab.start(btinterop::aria2_seeder(torrent, dir.file("seed"), 7001), dir.path(), log("aria2"));
    // Our client's first announce must list both: it does not ask again
    // for minutes. The hostile peer announces with nothing left, as a seeder.
    ASSERT_NO_FATAL_FAILURE(wait_for_seeders(2));
    ASSERT_TRUE(hostile.announced());
    // The limit keeps the good peer from delivering everything before the
    // hostile one is connected too.
    pid_t ours = lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002, {"--down-limit", "2000000"}),
                           dir.path(), log("ours"));
    expect_download_ends(ours, log("ours"));
    expect_same_data(dir.file("dl"));
    EXPECT_GT(hostile.blocks_served(), 0u);
    EXPECT_NE(read_file(log("ours")).find("hash fails"), std::string::npos) << read_file(log("ours"));
    EXPECT_NE(read_file(log("ours")).find("Banned 127.0.0.2 for this session"), std::string::npos)
        << read_file(log("ours"));
    EXPECT_EQ(read_file(log("ours")).find("Banned 127.0.0.1"), std::string::npos) << read_file(log("ours"));
}
} // namespace

namespace
{
// A tracker of the test's own on [::1] (Debian's opentracker speaks IPv4
// only): it remembers each announcing peer by the address it called from
// and the port it gives, and answers with every peer in "peers6".
class ipv6_tracker
{
public:
    ipv6_tracker(const netns_lab& lab, uint16_t port) : m_port(port)
    {
        m_thread = std::thread(
            [this, &lab]
            {
                if (lab.enter_from_thread())
                    run();
            });
        for (int i = 0; i < 100 && !m_listening; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~ipv6_tracker()
    {
        m_stop = true;
        m_thread.join();
    }
    bool listening() const { return m_listening; }
    size_t peers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peers.size();
    }
    std::string url() const { return "http://[::1]:" + std::to_string(m_port) + "/announce"; }

private:
    void run()
    {
        int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(m_port);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 16) != 0)
        {
            close(listener);
            return;
        }
        m_listening = true;
        while (!m_stop)
        {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in6 from{};
            socklen_t len = sizeof from;
            int s = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
            if (s >= 0)
                serve(s, from);
        }
        close(listener);
    }
    void serve(int s, const sockaddr_in6& from)
    {
        timeval tv = {2, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request;
        char buf[2048];
        ssize_t n = 0;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
               (n = recv(s, buf, sizeof buf, 0)) > 0)
            request.append(buf, static_cast<size_t>(n));
        const size_t at = request.find("&port=") != std::string::npos ? request.find("&port=") : request.find("?port=");
        std::string peers6;
        if (at != std::string::npos)
        {
            const uint16_t port = static_cast<uint16_t>(std::atoi(request.c_str() + at + 6));
            std::string entry(reinterpret_cast<const char*>(&from.sin6_addr), 16);
            entry += static_cast<char>(port >> 8);
            entry += static_cast<char>(port & 0xff);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (request.find("event=stopped") != std::string::npos)
                m_peers.erase(entry);
            else
                m_peers.insert(entry);
            for (const std::string& p : m_peers)
                peers6 += p;
        }
        const std::string body =
            "d8:intervali30e5:peers0:6:peers6" + std::to_string(peers6.size()) + ":" + peers6 + "e";
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nContent-Type: text/plain\r\n\r\n" + body;
        (void)!send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(s);
    }

    uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listening{false};
    std::mutex m_mutex;
    std::set<std::string> m_peers;
    std::thread m_thread;
};
} // namespace

// libtorrent on [::1], found through a tracker on [::1] that answers peers6
// alone: it downloads from our seed, which listens on both families, then
// we download from it.
TEST_F(Interop, LibtorrentOverIPv6BothWays)
{
    if (!btinterop::have_python_libtorrent())
        GTEST_SKIP() << "python3-libtorrent is not installed";
    ipv6_tracker tracker(lab, 6970);
    if (!tracker.listening())
        GTEST_SKIP() << "no IPv6 loopback in the namespace";
    btinterop::write_random_file(dir.file("seed/six.bin"), 900000, 6);
    files.push_back("six.bin");
    torrent = dir.file("six.torrent");
    ASSERT_TRUE(btinterop::make_torrent_file(dir.file("seed/six.bin"), torrent, tracker.url(), 16, info_hash_hex));

    pid_t seed = lab.start(btinterop::ombrix_torrent(torrent, dir.file("seed"), 7003, {"--seed", "--log"}), dir.path(),
                           log("ours-seed"));
    for (int i = 0; i < 200 && tracker.peers() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(tracker.peers(), 1u) << read_file(log("ours-seed"));
    pid_t leecher = lab.start(btinterop::libtorrent_client("leech", torrent, dir.file("dl2"), 7004, {}, "[::1]"),
                              dir.path(), log("lt-leech"));
    EXPECT_EQ(lab.wait_exit(leecher, RUN_LIMIT_MS), 0) << read_file(log("lt-leech")) << read_file(log("ours-seed"));
    expect_same_data(dir.file("dl2"));
    // Its log is complete once it has ended.
    expect_seed_stops(seed);
    const std::string seed_log = read_file(log("ours-seed"));
    EXPECT_TRUE(seed_log.find("Connection from [::1]:") != std::string::npos ||
                seed_log.find("Connected to [::1]:7004") != std::string::npos)
        << seed_log;

    // Our seed said it stopped, and so did libtorrent's leecher: the
    // tracker now names libtorrent's seed alone.
    pid_t lt_seed = lab.start(btinterop::libtorrent_client("seed", torrent, dir.file("seed"), 7001, {}, "[::1]"),
                              dir.path(), log("lt-seed"));
    for (int i = 0; i < 200 && tracker.peers() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(tracker.peers(), 1u) << read_file(log("lt-seed"));
    pid_t ours =
        lab.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002, {"--log"}), dir.path(), log("ours-leech"));
    expect_download_ends(ours, log("ours-leech"));
    expect_same_data(dir.file("dl"));
    EXPECT_NE(read_file(log("ours-leech")).find("Connected to [::1]:7001"), std::string::npos)
        << read_file(log("ours-leech"));
    lab.stop(lt_seed);
}

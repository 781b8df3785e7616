// ombrix-torrent downloading across a link with internet latency: two
// network namespaces of the test's own joined by the delay line, opentracker
// and our seed on the far side, our leecher on the near side. At a 100 ms
// round trip a peer can deliver no more blocks per round trip than we keep
// requested from it, whatever the machine's speed, so the blocks per round
// trip of a whole download show how deep the request pipeline really went.
#include "tests/bt/interop_lab.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using btinterop::netns_lab;
using testutil::read_file;

namespace
{
const unsigned TRACKER_PORT = 6969;
const unsigned RTT_MS = 100;
const size_t BLOCK = 16384;
const size_t DATA_SIZE = 16 << 20;
// 256 KiB pieces.
const unsigned PIECE_LOG = 18;
// A pipeline of five needs over 20 s for the data; this leaves room for a
// slow machine without letting a hung download hold the run for long.
const unsigned DOWNLOAD_LIMIT_MS = 180000;
// A pipeline stuck at five makes at most 5; one that follows the rate makes
// several times 10 even on a loaded machine.
const double LEAST_BLOCKS_PER_ROUND_TRIP = 10;

TEST(LatencyLab, DownloadKeepsManyBlocksInFlightAcrossALongRoundTrip)
{
    std::string why_not;
    if (!btinterop::can_make_links(why_not))
        GTEST_SKIP() << why_not;
    for (const char* program : {"opentracker", "mktorrent"})
    {
        if (!btinterop::have_program(program))
            GTEST_SKIP() << program << " is not installed";
    }
    // Declared in this order, so that on every path the processes and the
    // namespaces go before the files they use.
    testutil::scratch_dir dir;
    netns_lab far;
    netns_lab near;
    if (!far.ok() || !near.ok())
        GTEST_SKIP() << (far.ok() ? near.why_not() : far.why_not());
    auto log = [&](const std::string& name) { return dir.file(name + ".log"); };

    std::string err;
    ASSERT_GT(btinterop::start_delay_line(far, near, RTT_MS, log("delay_line"), err), 0) << err;

    testutil::run_command("mkdir -p '" + dir.file("seed") + "' '" + dir.file("tracker") + "'");
    btinterop::write_random_file(dir.file("seed/data.bin"), DATA_SIZE, 7);
    const std::string torrent = dir.file("data.torrent");
    const std::string announce =
        std::string("http://") + btinterop::LINK_FAR_IP + ":" + std::to_string(TRACKER_PORT) + "/announce";
    std::string info_hash_hex;
    ASSERT_TRUE(btinterop::make_torrent_file(dir.file("seed/data.bin"), torrent, announce, PIECE_LOG, info_hash_hex));
    ASSERT_GT(btinterop::start_opentracker(far, dir.file("tracker"), TRACKER_PORT, {info_hash_hex}, "0.0.0.0"), 0);
    // A client that finds neither tracker nor seeder at its start may not
    // ask again for minutes.
    ASSERT_TRUE(btinterop::wait_for_seeders(far, TRACKER_PORT, info_hash_hex, 0)) << "opentracker does not answer";
    far.start(btinterop::ombrix_torrent(torrent, dir.file("seed"), 7001, {"--seed"}), dir.path(), log("seed"));
    ASSERT_TRUE(btinterop::wait_for_seeders(far, TRACKER_PORT, info_hash_hex, 1)) << read_file(log("seed"));

    const auto start = std::chrono::steady_clock::now();
    pid_t leecher = near.start(btinterop::ombrix_torrent(torrent, dir.file("dl"), 7002), dir.path(), log("leech"));
    ASSERT_GT(leecher, 0);
    ASSERT_EQ(near.wait_exit(leecher, DOWNLOAD_LIMIT_MS), 0) << read_file(log("leech"));
    // Announces, connecting and the handshake count as download time too,
    // which only lowers the figure.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    ASSERT_TRUE(testutil::file_exists(dir.file("dl/data.bin")));
    EXPECT_TRUE(read_file(dir.file("dl/data.bin")) == read_file(dir.file("seed/data.bin"))) << "the data differs";
    const double round_trips = seconds / (RTT_MS / 1000.0);
    const double blocks_per_round_trip = static_cast<double>(DATA_SIZE / BLOCK) / round_trips;
    std::printf("%zu MiB at %u ms round trip in %.2f s: %.1f blocks per round trip\n", DATA_SIZE >> 20, RTT_MS, seconds,
                blocks_per_round_trip);
    ::testing::Test::RecordProperty("blocks_per_round_trip", std::to_string(blocks_per_round_trip));
    EXPECT_GT(blocks_per_round_trip, LEAST_BLOCKS_PER_ROUND_TRIP) << read_file(log("leech"));
}
} // namespace

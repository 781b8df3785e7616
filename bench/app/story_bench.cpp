// The demo game from Start to the emulator, measured on the real loader
// beside aria2c in the same run: the demo swarm (tracker, two seeders, the
// update server) on loopback, the loader driven from outside as in the
// end-to-end tests. Prints
//   - the time from Start to the emulator, and aria2c's time to fetch the
//     same disc torrent from the same seeders;
//   - the longest wait for the loader's window to answer the window
//     manager's ping (its GUI thread's longest stall) during the download
//     and while seeding;
//   - seeding to ten aria2c leechers at once: the loader as the only
//     seeder, then ombrix-torrent (the loader's engine without its window),
//     then aria2c as the only seeder of the same torrent.
// Run it through bench/app/story_bench.sh (a display and a network namespace
// of its own).
//
//   story_bench [divisor [rounds]]   divisor 1 (default): the demo's full
//                                    size; rounds of seeding (default 3)
#include "tests/app/e2e_lab.h"
#include "tests/bt/interop_lab.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Ends the run; thrown rather than exiting so that the swarm, the loader and
// the leechers are stopped on the way out.
struct bench_failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why)
{
    throw bench_failure(why);
}

// Pings the window every 50 ms on a thread of its own until stopped; the
// longest answer in ms.
class stall_watch
{
public:
    explicit stall_watch(const std::string& window)
        : m_thread(
              [this, window]
              {
                  e2e::gui_pinger pinger;
                  while (!m_stop)
                  {
                      double ms = pinger.ping(window, 30000);
                      if (ms < 0)
                          ms = 30000;
                      if (ms > m_longest)
                          m_longest = ms;
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  }
              })
    {
    }
    // A run that fails on the way leaves no thread behind.
    ~stall_watch()
    {
        if (m_thread.joinable())
            stop();
    }
    double stop()
    {
        m_stop = true;
        m_thread.join();
        return m_longest;
    }

private:
    std::atomic<bool> m_stop{false};
    double m_longest = 0;
    std::thread m_thread;
};

bool same_files(const e2e::swarm& services, size_t torrent, const std::string& dir)
{
    const demo_swarm::torrent& t = services.layout()[torrent];
    for (size_t f = 0; f < t.files.size(); ++f)
        if (testutil::read_file(dir + "/" + t.name + "/" + t.files[f].name) !=
            testutil::read_file(services.seeded_file(torrent, f)))
            return false;
    return true;
}

// n aria2c leechers of the torrent at once; the seconds until the last one
// ends with every file right.
double leech_all(const e2e::swarm& services, size_t torrent, const std::string& torrent_file, const std::string& base,
                 int n)
{
    std::vector<std::unique_ptr<e2e::child>> leechers;
    const auto start = clock_type::now();
    for (int i = 0; i < n; ++i)
    {
        const std::string dir = base + std::to_string(i);
        testutil::run_command("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
        leechers.emplace_back(new e2e::child);
        leechers.back()->start(btinterop::aria2_leecher(torrent_file, dir, testutil::free_loopback_port()), dir,
                               dir + ".log");
    }
    for (int i = 0; i < n; ++i)
    {
        if (leechers[i]->wait_end(30 * 60 * 1000) != 0)
            fail("aria2c leecher " + std::to_string(i) + " failed: " + testutil::read_file(leechers[i]->log()));
    }
    const double elapsed = seconds_since(start);
    for (int i = 0; i < n; ++i)
        if (!same_files(services, torrent, base + std::to_string(i)))
            fail("aria2c leecher " + std::to_string(i) + " got other bytes");
    return elapsed;
}

double mb_per_s(uint64_t bytes, double seconds)
{
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

// Ten leechers at once, `rounds` times over (a swarm's timing varies from
// round to round): prints the median with the fastest and slowest round.
void seed_to_ten(const e2e::swarm& services, size_t torrent, const std::string& torrent_file, const std::string& who,
                 const std::string& base, int rounds)
{
    std::vector<double> s;
    for (int r = 0; r < rounds; ++r)
    {
        const std::string round = base + std::to_string(r) + "-";
        s.push_back(leech_all(services, torrent, torrent_file, round, 10));
        testutil::run_command("rm -rf '" + round + "'*");
    }
    std::sort(s.begin(), s.end());
    const double median = s[s.size() / 2];
    const uint64_t bytes = 10 * services.torrent_bytes(torrent);
    std::printf("  %-43s %7.2f s  (%.1f MB/s delivered; rounds %.2f-%.2f s)\n",
                (who + " seeds 10 aria2c leechers:").c_str(), median, mb_per_s(bytes, median), s.front(), s.back());
}

// The whole measurement; fail() ends it.
int run(int argc, char** argv)
{
    const unsigned divisor = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    e2e::desktop wm;
    if (!wm.ok())
        fail("openbox did not start on the display");
    e2e::swarm services;
    std::string err;
    if (!services.start(divisor ? divisor : 1, err))
        fail(err);
    const size_t disc = services.find("starlance_2007");
    const uint64_t disc_bytes = services.torrent_bytes(disc);
    const std::string disc_torrent = services.dir() + "/torrents/starlance_2007.torrent";
    testutil::run_command("cat '" + services.seeded_file(disc, 0) + "' >/dev/null");
    services.start_seeder(0);
    services.start_seeder(0);
    for (size_t t = 0; t < services.layout().size(); ++t)
        if (!services.wait_for_seeders(t, 2, 120000))
            fail("the seeders did not reach the tracker");
    std::printf("demo game Starlance Vanguard: disc %.1f MiB in %u pieces of %u KiB, two seeders on loopback\n",
                disc_bytes / 1048576.0,
                static_cast<unsigned>((disc_bytes + services.layout()[disc].piece_length - 1) /
                                      services.layout()[disc].piece_length),
                services.layout()[disc].piece_length / 1024);

    // aria2c, the reference: the disc torrent from the same two seeders.
    const double aria2_s = leech_all(services, disc, disc_torrent, services.dir() + "/aria2-", 1);
    std::printf("  aria2c fetches the disc:                  %7.2f s  (%.1f MB/s)\n", aria2_s,
                mb_per_s(disc_bytes, aria2_s));

    // The loader: Start, the question, the download (disc, ROM set, support
    // files), "Game is ready to begin.", the emulator.
    testutil::scratch_dir home;
    e2e::loader loader(services, home.file("home"));
    if (!loader.start() || loader.main_window().empty())
        fail("the loader did not start");
    const std::string window = loader.main_window();
    stall_watch during_download(window);
    const auto start = clock_type::now();
    if (!loader.press_start([] { return !e2e::desktop::windows("^Video/Audio Files Needed$").empty(); }) ||
        !e2e::desktop::answer("^Video/Audio Files Needed$", 60000))
        fail("no download question");
    if (!e2e::desktop::answer("^Click OK to start$", 30 * 60 * 1000))
        fail("the game never became ready");
    if (!e2e::wait_for([&] { return loader.emulator_started(); }, 60000))
        fail("the emulator did not start");
    const double loader_s = seconds_since(start);
    const double download_stall = during_download.stop();
    std::printf("  loader, Start to emulator (all 3 torrents): %7.2f s  (%.1f MB/s for the disc)\n", loader_s,
                mb_per_s(disc_bytes, loader_s));
    std::printf("  loader's longest GUI stall while downloading: %.1f ms\n", download_stall);

    // Seeding: the loader alone for ten aria2c leechers.
    if (!services.wait_for_seeders(disc, 3, 120000))
        fail("the loader does not seed");
    services.stop_seeders();
    if (!e2e::wait_for([&] { return services.tracker_seeders(disc) == 1; }, 60000))
        fail("the seeders did not leave the tracker");
    stall_watch during_seeding(window);
    seed_to_ten(services, disc, disc_torrent, "loader", services.dir() + "/from-loader-", rounds);
    const double seeding_stall = during_seeding.stop();
    std::printf("  loader's longest GUI stall while seeding:  %.1f ms\n", seeding_stall);
    loader.quit();
    // Each reference seeder is counted only once the one before has left the
    // tracker (aria2c, which may not say goodbye, goes last).
    if (!e2e::wait_for([&] { return services.tracker_seeders(disc) == 0; }, 60000))
        fail("the loader did not leave the tracker");

    // The loader's engine without its window: ombrix-torrent as the only
    // seeder, which tells the engine's share from the GUI timer's.
    e2e::child& engine_seeder = services.start_seeder(0);
    if (!services.wait_for_seeders(disc, 1, 120000))
        fail("the ombrix-torrent seeder did not reach the tracker");
    seed_to_ten(services, disc, disc_torrent, "ombrix-torrent", services.dir() + "/from-engine-", rounds);
    engine_seeder.stop();
    if (!e2e::wait_for([&] { return services.tracker_seeders(disc) == 0; }, 60000))
        fail("the ombrix-torrent seeder did not leave the tracker");

    // The reference: aria2c alone seeding the same torrent to ten leechers.
    e2e::child aria2_seeder;
    aria2_seeder.start(
        btinterop::aria2_seeder(disc_torrent, services.dir() + "/aria2-0", testutil::free_loopback_port()),
        services.dir(), services.dir() + "/aria2-seeder.log");
    if (!services.wait_for_seeders(disc, 1, 120000))
        fail("the aria2c seeder did not reach the tracker");
    seed_to_ten(services, disc, disc_torrent, "aria2c", services.dir() + "/from-aria2-", rounds);
    aria2_seeder.stop();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const bench_failure& e)
    {
        std::fprintf(stderr, "story_bench: %s\n", e.what());
        return 1;
    }
}

// The loader as the only seeder of the demo game's disc for ten aria2c
// leechers at once: every leecher ends with the files byte for byte, and the
// loader's window keeps answering the window manager meanwhile (the longest
// wait is printed; a hung window fails).
#include "tests/app/e2e_fixture.h"
#include "tests/bt/interop_lab.h"

#include <chrono>
#include <cstdio>
#include <memory>

// Makes the loader the only seeder of the demo disc for ten aria2c leechers at once, then checks
// both that every leecher ends with byte-identical files and that the loader's main window keeps
// answering window-manager pings meanwhile. An unthrottled seeder first serves all three torrents
// so the loader can download the game and start seeding. Once the tracker lists the loader as the
// disc's second seeder, that seeder is stopped. A ping loop then runs until no leecher runs or
// five minutes pass, and the longest answer is printed.
TEST_F(EndToEnd, LoaderSeedsTenAria2LeechersAndItsWindowKeepsAnswering)
{
    if (!btinterop::have_program("aria2c"))
        GTEST_SKIP() << "aria2c is not installed";
    e2e::child& seeder = services.start_seeder(0);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 1, 60000));
    e2e::loader l(services, homes.file("home"));
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(start_and_download(l));
    // Two disc seeders means the tracker lists the loader next to the first seeder.
    ASSERT_TRUE(services.wait_for_seeders(disc(), 2, 60000)) << "the loader does not seed";
    // From here on the loader is the disc's only seeder.
    seeder.stop();
    // The stopped seeder tells the tracker, so a count of 1 leaves only the loader.
    ASSERT_TRUE(e2e::wait_for([&] { return services.tracker_seeders(disc()) == 1; }, 30000));

    const std::string window = l.main_window();
    e2e::gui_pinger pinger;
    ASSERT_TRUE(pinger.ok());
    const std::string torrent = services.dir() + "/torrents/" + services.layout()[disc()].name + ".torrent";
    std::vector<std::unique_ptr<e2e::child>> leechers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
    {
        const std::string dir = homes.file("leecher" + std::to_string(i));
        testutil::run_command("mkdir -p '" + dir + "'");
        leechers.emplace_back(new e2e::child);
        // Each leecher gets its own free loopback port so the ten do not collide.
        ASSERT_TRUE(leechers.back()->start(btinterop::aria2_leecher(torrent, dir, testutil::free_loopback_port()), dir,
                                           dir + ".log"));
    }

    double longest = 0;
    unsigned pings = 0;
    bool all_done = false;
    while (!all_done && std::chrono::steady_clock::now() - start < std::chrono::minutes(5))
    {
        // A window silent for 10 s gives -1 and fails here.
        const double ms = pinger.ping(window, 10000);
        ASSERT_GE(ms, 0) << "the loader's window stopped answering";
        longest = std::max(longest, ms);
        ++pings;
        all_done = true;
        for (auto& leecher : leechers)
            all_done = all_done && !leecher->running();
        // Pauses about 20 ms between pings.
        e2e::wait_for([] { return false; }, 20);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(all_done) << "the leechers did not finish";
    std::printf("ten aria2c leechers: %.1f s; the loader's window answered %u pings, the longest after %.1f ms\n",
                seconds, pings, longest);

    for (int i = 0; i < 10; ++i)
    {
        // With zero wait this is the finished leecher's exit status; a failure prints its log.
        EXPECT_EQ(0, leechers[i]->wait_end(0)) << testutil::read_file(leechers[i]->log());
        const demo_swarm::torrent& t = services.layout()[disc()];
        for (size_t f = 0; f < t.files.size(); ++f)
        {
            const std::string got = homes.file("leecher" + std::to_string(i)) + "/" + t.name + "/" + t.files[f].name;
            EXPECT_TRUE(testutil::read_file(got) == testutil::read_file(services.seeded_file(disc(), f))) << got;
        }
    }
    EXPECT_TRUE(l.quit());
}

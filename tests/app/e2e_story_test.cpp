// The loader's whole story on a fresh home directory, driven from outside as
// a player drives it: Start, the download question, the download from the
// local swarm, "Game is ready to begin.", the emulator with the frame file of
// the downloaded version; the files byte-exact; a second Start that goes
// straight to the emulator without hashing; the loader seeding afterwards,
// shown in the transfers window; and the same after the loader was killed
// while it seeded.
#include "tests/app/e2e_fixture.h"

#include <algorithm>

namespace
{
const char ANY_QUESTION_OR_PROGRESS[] =
    "^(.* Files Needed|Download Progress|.* Verification Needed|Click OK to start|Warning)$";

// Starts the game once more and watches that it goes straight to the
// emulator: no question, no download, no verification.
void expect_straight_to_emulator(e2e::loader& l)
{
    l.forget_emulator();
    std::string seen;
    ASSERT_TRUE(l.press_start(
        [&] { return l.emulator_started() || !e2e::desktop::windows(ANY_QUESTION_OR_PROGRESS).empty(); }));
    ASSERT_TRUE(e2e::wait_for(
        [&]
        {
            for (const std::string& w : e2e::desktop::windows(ANY_QUESTION_OR_PROGRESS))
                seen = e2e::desktop::title_of(w);
            return l.emulator_started();
        },
        60000))
        << "the emulator did not start";
    EXPECT_EQ("", seen) << "the start showed a window it had no reason to";
}
// Long enough for the engine to be running again after the emulator, and for
// the windows to refresh.
void settle()
{
    e2e::wait_for([] { return false; }, 4000);
}
} // namespace

TEST_F(EndToEnd, FirstStartFetchesTheGameSecondGoesStraightInAndTheLoaderSeeds)
{
    // Limited seeders, so the download lasts long enough to be seen.
    services.start_seeder(512 * 1024);
    services.start_seeder(512 * 1024);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 2, 60000)) << services.layout()[t].name;

    e2e::loader l(services, homes.file("home"));
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    // What a loader reads for itself (catalogue, pictures, toolkit files).
    const uint64_t own_reading = l.bytes_read();
    keep_screenshot("e2e_main_window");
    ASSERT_NO_FATAL_FAILURE(start_and_download(l));

    const std::vector<std::string> args = l.emulator_args();
    auto at = std::find(args.begin(), args.end(), "-framefile");
    ASSERT_TRUE(at != args.end() && at + 1 != args.end()) << "no -framefile among the emulator's arguments";
    EXPECT_EQ(framefile_path(l), at[1]);
    EXPECT_EQ("starlance", args.at(1));
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);

    // Once the emulator has ended the engine runs again and seeds.
    ASSERT_TRUE(services.wait_for_seeders(disc(), 3, 60000)) << "the loader does not seed the disc";

    // Second start: the open torrent says the files are there; nothing is
    // hashed, neither now nor when the torrents are opened again after the
    // emulator (their completed files are known).
    const uint64_t read_before = l.bytes_read();
    ASSERT_NO_FATAL_FAILURE(expect_straight_to_emulator(l));
    ASSERT_TRUE(services.wait_for_seeders(disc(), 3, 60000));
    settle();
    EXPECT_LT(l.bytes_read() - read_before, services.torrent_bytes(disc()) / 2) << "the loader read its data again";

    ASSERT_TRUE(l.open_transfers());
    EXPECT_FALSE(e2e::desktop::wait_window("^Transfers$", 20000).empty());
    settle(); // a refresh or two
    keep_screenshot("e2e_transfers");

    // Killed while it seeds: the next run re-opens the torrents and still
    // starts the game straight away, without hashing.
    l.kill_hard();
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(expect_straight_to_emulator(l));
    settle();
    EXPECT_LT(l.bytes_read(), own_reading + services.torrent_bytes(disc()) / 2) << "the loader hashed its data again";
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);

    EXPECT_TRUE(l.quit()) << "the loader did not end through File > Exit";
    EXPECT_TRUE(testutil::file_exists(l.home() + "/OmbrixLoaderPrefs.xml"));
}

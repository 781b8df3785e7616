// The faults a player meets, on the real program with the small demo swarm,
// each ending with nothing lost: the loader killed in the middle of a
// download, the only seeder gone and another one come, a byte of a game file
// changed on disk, and an update server that is down or serves a package
// somebody else signed.
#include "tests/app/e2e_fixture.h"

#include "support/qorm.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace
{
uint64_t sent_by(const e2e::swarm& services, const std::vector<e2e::child*>& seeders)
{
    uint64_t total = 0;
    for (e2e::child* s : seeders)
        total += services.bytes_sent(*s);
    return total;
}

// A byte changed as by a later edit: the file's time moves on with it. (The
// loader's records keep times in whole seconds, so a change within the
// second of the download could not be told from the file it verified.)
void flip_byte(const std::string& path, size_t offset)
{
    struct stat before
    {
    };
    ASSERT_EQ(0, stat(path.c_str(), &before));
    std::string bytes = testutil::read_file(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
    testutil::write_file(path, bytes);
    const utimbuf later{before.st_mtime + 5, before.st_mtime + 5};
    ASSERT_EQ(0, utime(path.c_str(), &later));
}

std::string framefile_arg(const std::vector<std::string>& args)
{
    auto at = std::find(args.begin(), args.end(), "-framefile");
    return at != args.end() && at + 1 != args.end() ? at[1] : "";
}
} // namespace

TEST_F(EndToEnd, KilledInTheMiddleOfADownloadResumesWithoutFetchingAgain)
{
    e2e::child& a = services.start_seeder(160 * 1024);
    e2e::child& b = services.start_seeder(160 * 1024);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 2, 60000));
    const std::string home = homes.file("home");
    write_user_prefs(home);
    const std::string prefs_before = testutil::read_file(home + "/OmbrixLoaderPrefs.xml");

    e2e::loader l(services, home);
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(begin_download(l));
    const uint64_t disc_bytes = services.torrent_bytes(disc());
    ASSERT_TRUE(e2e::wait_for(
        [&] {
            return sent_by(services, {&a, &b}) >= disc_bytes * 2 / 5;
        },
        60000))
        << "the download did not get under way";
    l.kill_hard();
    EXPECT_EQ(prefs_before, testutil::read_file(home + "/OmbrixLoaderPrefs.xml"));

    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(start_and_download(l, false));
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    // What came before the kill was kept: the seeders sent the game about
    // once, not once and then the part already there again. (Blocks under
    // way when the loader died are sent twice.)
    const uint64_t game = disc_bytes + services.torrent_bytes(roms()) + services.torrent_bytes(support());
    e2e::wait_for([] { return false; }, 1500); // the seeders' next status lines
    EXPECT_LT(sent_by(services, {&a, &b}), game + disc_bytes / 4);

    EXPECT_TRUE(l.quit());
    expect_user_prefs(home);
}

TEST_F(EndToEnd, OnlySeederKilledAndAnotherStartedTheDownloadCompletes)
{
    e2e::child& first = services.start_seeder(160 * 1024);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 1, 60000));
    e2e::loader l(services, homes.file("home"));
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(begin_download(l));
    ASSERT_TRUE(e2e::wait_for([&] { return services.bytes_sent(first) >= services.torrent_bytes(disc()) / 3; }, 60000));
    first.stop(SIGKILL);

    // The new seeder learns of the loader from the tracker and calls it.
    services.start_seeder(0);
    ASSERT_NO_FATAL_FAILURE(finish_download(l));
    EXPECT_EQ(framefile_path(l), framefile_arg(l.emulator_args()));
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    EXPECT_TRUE(l.quit());
}

// The game must be given intact data: the stand-in emulator records the
// digests of the files it is given as it starts, before the loader's engine
// runs again and could mend them behind its back.
TEST_F(EndToEnd, ChangedByteIsNoticedFetchedAgainAndTheGameStartsOnIntactData)
{
    e2e::child& seeder = services.start_seeder(0);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 1, 60000));
    e2e::loader l(services, homes.file("home"));
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(start_and_download(l));
    ASSERT_TRUE(services.wait_for_seeders(disc(), 2, 60000));
    EXPECT_TRUE(l.quit());

    // A byte in the middle of the second video segment.
    const std::string damaged = home_file(l, disc(), 3);
    ASSERT_NO_FATAL_FAILURE(flip_byte(damaged, testutil::read_file(damaged).size() / 2));
    const uint64_t sent_before = services.bytes_sent(seeder);

    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    // The torrent checks the touched file again when it opens, and may have
    // fetched the damaged piece before Start is pressed: then the game starts
    // at once; otherwise Start waits behind the download progress.
    l.forget_emulator();
    l.record_emulator_files();
    const char download[] = "^Download Progress$";
    const auto answered = [&] { return l.emulator_started() || !e2e::desktop::windows(download).empty(); };
    ASSERT_TRUE(l.press_start(answered));
    ASSERT_TRUE(e2e::wait_for(answered, 30000)) << "Start was not answered";
    if (!l.emulator_started())
    {
        ASSERT_NO_FATAL_FAILURE(finish_download(l, 120000));
    }
    EXPECT_EQ(framefile_path(l), framefile_arg(l.emulator_args()));
    const std::map<std::string, std::string> given = l.emulator_files();
    std::string listed;
    for (const auto& [path, md5] : given)
        listed += "\n" + path + " " + md5;
    ASSERT_EQ(1u, given.count(damaged)) << damaged << " is not among the files the game was given:" << listed;
    size_t compared = 0;
    for (size_t f = 0; f < services.layout()[disc()].files.size(); ++f)
    {
        const auto at = given.find(home_file(l, disc(), f));
        if (at == given.end())
            continue;
        const std::string seeded = testutil::read_file(services.seeded_file(disc(), f));
        EXPECT_EQ(qorm::compute_md5(seeded.data(), seeded.size()), at->second) << at->first;
        ++compared;
    }
    EXPECT_EQ(given.size(), compared) << "a file the game was given is not the disc torrent's";
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    // Only the damaged piece (and what shares its blocks) came again.
    e2e::wait_for([] { return false; }, 1500);
    EXPECT_LE(services.bytes_sent(seeder) - sent_before, 2u * services.layout()[disc()].piece_length);
    EXPECT_TRUE(l.quit());
}

// "Verify Game Files" while the game's torrents seed: a byte changed in the
// video and a ROM file deleted behind their back are found, fetched again
// through the usual question and download, and reported repaired; the game
// is not started.
TEST_F(EndToEnd, VerifyGameFilesRepairsADamagedAndAMissingFileWithoutStartingTheGame)
{
    ASSERT_NO_FATAL_FAILURE(start_seeders(1, 0));
    e2e::loader l(services, homes.file("home"));
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(start_and_download(l));
    ASSERT_TRUE(services.wait_for_seeders(disc(), 2, 60000)) << "the loader does not seed the disc";
    ASSERT_TRUE(services.wait_for_seeders(roms(), 2, 60000)) << "the loader does not seed the ROMs";

    const std::string damaged = home_file(l, disc(), 3);
    ASSERT_NO_FATAL_FAILURE(flip_byte(damaged, testutil::read_file(damaged).size() / 2));
    const std::string missing = home_file(l, roms(), 0);
    ASSERT_EQ(0, std::remove(missing.c_str()));
    l.forget_emulator();

    ASSERT_TRUE(l.open_game_menu());
    e2e::wait_for([] { return false; }, 1000); // the menu painted
    keep_screenshot("e2e_verify_menu");
    ASSERT_EQ(0, testutil::run_command("xdotool key v"));
    // Each version with a bad file goes through the download; the first
    // asks, the ones after it may not.
    const char done[] = "^Game Files (Repaired|Intact)$|^Verification Cancelled$";
    std::string box;
    std::vector<std::string> asked;
    ASSERT_TRUE(e2e::wait_for(
        [&]
        {
            for (const std::string& w : e2e::desktop::windows("^.* Files Needed$"))
            {
                asked.push_back(e2e::desktop::title_of(w));
                e2e::desktop::type_into(w, "key Return");
                e2e::desktop::wait_gone("^" + asked.back() + "$", 10000);
            }
            const std::vector<std::string> shown = e2e::desktop::windows(done);
            const std::vector<std::string> errors = e2e::desktop::windows(ERROR_TITLES);
            box = !shown.empty() ? shown[0] : !errors.empty() ? errors[0] : "";
            return !box.empty();
        },
        180000))
        << "the check never ended";
    keep_screenshot("e2e_verify_result");
    EXPECT_EQ("Game Files Repaired", e2e::desktop::title_of(box));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ("Video/Audio Files Needed", asked[0]);
    ASSERT_TRUE(e2e::desktop::type_into(box, "key Return"));
    ASSERT_TRUE(e2e::desktop::wait_gone(done, 10000));

    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    EXPECT_FALSE(l.emulator_started()) << "the check started the game";
    expect_no_error_box("after the repair");
    // Repaired and recorded: the next Start goes straight to the game.
    ASSERT_TRUE(l.press_start([&] { return l.emulator_started(); }));
    ASSERT_TRUE(e2e::wait_for([&] { return l.emulator_started(); }, 60000))
        << "the game did not start after the repair";
    EXPECT_TRUE(l.quit());
}

TEST_F(EndToEnd, UpdateServerTamperedOrDownKeepsTheCachedSteeringFiles)
{
    services.start_seeder(0);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 1, 60000));
    e2e::loader l(services, homes.file("home"));
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(start_and_download(l));
    EXPECT_TRUE(l.quit());
    const std::string cache = l.home() + "/cache/control.xml.pk3";
    const std::string cached = testutil::read_file(cache);
    ASSERT_FALSE(cached.empty());

    // A control package signed by a stranger: refused, and said so; the one
    // fetched before stays and is used.
    std::string err;
    ASSERT_TRUE(services.serve_tampered_control(err)) << err;
    ASSERT_TRUE(l.start());
    const std::string box = e2e::desktop::wait_window("^Cannot Update Control File!$", 60000);
    ASSERT_FALSE(box.empty()) << "the refused control file went unmentioned";
    keep_screenshot("e2e_tampered_control");
    ASSERT_TRUE(e2e::desktop::type_into(box, "key Return"));
    ASSERT_FALSE(l.main_window().empty());
    EXPECT_EQ(cached, testutil::read_file(cache)) << "the good cached control file was lost";
    l.forget_emulator();
    ASSERT_TRUE(l.press_start([&] { return l.emulator_started(); }));
    ASSERT_TRUE(e2e::wait_for([&] { return l.emulator_started(); }, 60000))
        << "the game is unknown without the fresh control file";
    EXPECT_EQ(framefile_path(l), framefile_arg(l.emulator_args()));
    expect_no_error_box("after starting on the cached control file");
    EXPECT_TRUE(l.quit());

    // No update server at all: the cached steering files serve, and the
    // player is told once (not again for the control file).
    services.stop_update_server();
    ASSERT_TRUE(l.start());
    const std::string down = e2e::desktop::wait_window("^Cannot Update!$", 60000);
    ASSERT_FALSE(down.empty()) << "the unreachable update server went unmentioned";
    keep_screenshot("e2e_update_server_down");
    ASSERT_TRUE(e2e::desktop::type_into(down, "key Return"));
    ASSERT_FALSE(l.main_window().empty());
    e2e::wait_for([] { return false; }, 2000);
    expect_no_error_box("after the unreachable server was reported");
    EXPECT_EQ(cached, testutil::read_file(cache));
    l.forget_emulator();
    ASSERT_TRUE(l.press_start([&] { return l.emulator_started(); }));
    ASSERT_TRUE(e2e::wait_for([&] { return l.emulator_started(); }, 60000));
    EXPECT_EQ(framefile_path(l), framefile_arg(l.emulator_args()));
    EXPECT_TRUE(l.quit());
}

namespace
{
// A small tmpfs for the loader's home directory, unmounted at the end.
class small_disk
{
public:
    explicit small_disk(const std::string& dir) : m_dir(dir) {}
    ~small_disk()
    {
        if (m_mounted)
            testutil::run_command("umount -l '" + m_dir + "' 2>/dev/null");
    }
    // False when tmpfs cannot be mounted here (not root, no rights in this
    // namespace).
    bool mount(uint64_t bytes)
    {
        testutil::run_command("mkdir -p '" + m_dir + "'");
        m_mounted = geteuid() == 0 && testutil::run_command("mount -t tmpfs -o size=" + std::to_string(bytes) +
                                                            " tmpfs '" + m_dir + "' 2>/dev/null") == 0;
        return m_mounted;
    }
    // Another program takes every free byte; filled() gives it back.
    void fill() { testutil::run_command("dd if=/dev/zero of='" + m_dir + "/filler' bs=64k 2>/dev/null"); }
    void free_filler() { std::remove((m_dir + "/filler").c_str()); }

private:
    std::string m_dir;
    bool m_mounted = false;
};
} // namespace

TEST_F(EndToEnd, HomeFullInTheMiddleOfADownloadSaysSoLosesNothingAndCompletesOnceSpaceIsFreed)
{
    const std::string home = homes.file("home");
    const uint64_t game =
        services.torrent_bytes(disc()) + services.torrent_bytes(roms()) + services.torrent_bytes(support());
    small_disk disk(home);
    if (!disk.mount(game + 2 * 1024 * 1024))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    e2e::child& a = services.start_seeder(160 * 1024);
    e2e::child& b = services.start_seeder(160 * 1024);
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, 2, 60000));
    write_user_prefs(home);
    const std::string prefs_before = testutil::read_file(home + "/OmbrixLoaderPrefs.xml");

    e2e::loader l(services, home);
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    ASSERT_NO_FATAL_FAILURE(begin_download(l));
    ASSERT_TRUE(e2e::wait_for(
        [&] {
            return sent_by(services, {&a, &b}) >= services.torrent_bytes(disc()) / 5;
        },
        60000))
        << "the download did not get under way";
    disk.fill();

    const std::string box = e2e::desktop::wait_window(ERROR_TITLES, 60000);
    keep_screenshot("e2e_disk_full");
    ASSERT_FALSE(box.empty()) << "the full disk went unmentioned";
    EXPECT_EQ(prefs_before, testutil::read_file(home + "/OmbrixLoaderPrefs.xml"));
    EXPECT_FALSE(l.emulator_started()) << "the game started without its files";

    // Room again: a download under way goes on by itself; one that could
    // not even keep the next .torrent file ended, and the player starts the
    // game again.
    disk.free_filler();
    ASSERT_TRUE(e2e::desktop::type_into(box, "key Return"));
    // The full disk may have been met twice (a block and the next .torrent
    // file): every box about it is answered.
    answer_error_boxes(4000);
    // When the full disk was met while the next torrent's .torrent file was
    // saved (the disc may already have had all it needed), that start
    // ended; the player presses Start again and the file is fetched.
    if (e2e::desktop::wait_window("^Download Progress$", 3000).empty())
    {
        ASSERT_NO_FATAL_FAILURE(start_and_download(l, false, 60000));
    }
    else
    {
        ASSERT_NO_FATAL_FAILURE(finish_download(l, 60000));
    }
    EXPECT_EQ(framefile_path(l), framefile_arg(l.emulator_args()));
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    EXPECT_TRUE(l.quit());
    expect_user_prefs(home);

    // What the loader recorded as present is on disk: a new run trusts its
    // records and goes straight to the game, on the same bytes.
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    l.forget_emulator();
    ASSERT_TRUE(l.press_start([&] { return l.emulator_started(); }));
    const bool started = e2e::wait_for([&] { return l.emulator_started(); }, 60000);
    if (!started)
        keep_screenshot("e2e_disk_full_not_started");
    ASSERT_TRUE(started) << "the game did not start straight away after the download";
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    EXPECT_TRUE(l.quit());
}

TEST_F(EndToEnd, HomeFullWhenTheTorrentFileIsSavedSaysSoAndTheNextStartFetchesIt)
{
    const std::string home = homes.file("home");
    small_disk disk(home);
    if (!disk.mount(services.torrent_bytes(disc()) + 4 * 1024 * 1024))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    start_seeders(1, 0);
    write_user_prefs(home);
    e2e::loader l(services, home);
    ASSERT_NO_FATAL_FAILURE(start_loader(l));
    disk.fill();
    ASSERT_NO_FATAL_FAILURE(answer_download_question(l));
    const std::string box = e2e::desktop::wait_window(ERROR_TITLES, 60000);
    keep_screenshot("e2e_disk_full_torrent_file");
    ASSERT_FALSE(box.empty()) << "the full disk went unmentioned";
    disk.free_filler();
    answer_error_boxes(4000);
    ASSERT_NO_FATAL_FAILURE(start_and_download(l, false));
    for (size_t t : {disc(), roms(), support()})
        expect_byte_exact(l, t);
    EXPECT_TRUE(l.quit());
    expect_user_prefs(home);
}

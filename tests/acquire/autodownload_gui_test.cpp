// Pressing Start in a loader whose game files are missing, touched, damaged
// or unverified, against real parts on loopback: nginx serving the .torrent
// mirrors, opentracker, and ombrix-torrent seeding the files. The loader's
// own engine fetches them; the boxes it shows are answered as a user would.
#include "tests/acquire/autodownload_gui_fixture.h"

#include <algorithm>
#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>
#include <wx/button.h>

using namespace adgui;

namespace
{
TEST_F(Autodownload, MissingVersionIsFetchedAfterTheQuestion)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    // The .torrent names a tracker that is never there before the lab's.
    adlab::lab_torrent& t = add_gloom_torrent(3 << 20, "http://127.0.0.1:6968/announce");
    std::string err;
    // Slow enough to watch the dialog half-way.
    ASSERT_TRUE(lab->start(1 << 20, err)) << err;
    start_loader(gloom_control(t));

    boxes seen;
    progress_seen progress;
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_progress(progress, "download_progress.png"),
                  expect_box(seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Video/Audio Files Needed", seen[0].first);
    EXPECT_EQ("OMBRIX will now try to get required files from the internet.", seen[0].second);
    EXPECT_EQ("Click OK to start", seen[1].first);
    EXPECT_EQ("Game is ready to begin.", seen[1].second);
    ASSERT_FALSE(progress.lines.empty());
    EXPECT_EQ(0u, progress.lines.front().find("Downloading Video/Audio Files, ")) << progress.lines.front();
    EXPECT_NE(std::string::npos, progress.lines.back().find("(100.0%)")) << progress.lines.back();
    // The second tracker answers: the first one's failure is no failure of
    // the download's.
    for (const std::string& status : progress.statuses)
        EXPECT_EQ(std::string::npos, status.find("Tracker")) << status;

    for (const btfixture::file& f : t.files)
        EXPECT_EQ(f.data, testutil::read_file(data(f.path))) << f.path;
    ASSERT_TRUE(emulator_ran());
    EXPECT_NE(std::string::npos, testutil::read_file(root() + "/standin_args.txt").find(data("gloom.txt")));
    ASSERT_EQ(1u, g_the_vars.torrents.size());
    EXPECT_TRUE(g_the_vars.torrents[0].managed);
    EXPECT_EQ(home() + "/data/gloom.torrent", g_the_vars.torrents[0].filename);
    EXPECT_EQ(t.meta, testutil::read_file(home() + "/data/gloom.torrent"));

    // The next start asks nothing. The torrent was opened again when the
    // emulator ended; until it has looked at its files again, the progress
    // may show for a moment, and then the notice.
    forget_emulator_run();
    seen.clear();
    progress_seen again;
    wxTEST_DIALOG(press_start(), expect_progress(again).Optional(), expect_box(seen).Optional());
    for (const auto& box : seen)
        EXPECT_EQ("Game is ready to begin.", box.second);
    EXPECT_TRUE(emulator_ran());
}

TEST_F(Autodownload, QuestionsSayMoreFromTheSecondOn)
{
    // Nothing is fetched: the questions are declined.
    start_loader(absent_version_control({{"http://127.0.0.1:1/gloom.torrent", "00", "1"}}));

    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("OMBRIX will now try to get required files from the internet.", seen[0].second);
    EXPECT_EQ("OMBRIX will now try to get more required files from the internet.", seen[1].second);
    EXPECT_FALSE(emulator_ran());
    EXPECT_TRUE(g_the_vars.torrents.empty());
}

TEST_F(Autodownload, VersionWhosePiecesArePresentStartsWhileTheTorrentRuns)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    // The torrent also carries a file this version does not need, which no
    // seeder has: the torrent keeps downloading, the version is complete.
    adlab::lab_torrent& t = lab->add_torrent("gloom",
                                             {{"extra.bin", adlab::pattern(4 * PIECE, 9)},
                                              {"gloom.m2v", adlab::pattern(6 * PIECE, 1)},
                                              {"gloom.txt", "frames 0\n"}},
                                             PIECE);
    std::string err;
    ASSERT_TRUE(lab->start(0, err)) << err;
    lab->stop_seeder(t);
    ctrl_builder c = gloom_control(t);
    c.disc_versions[0].files.erase(c.disc_versions[0].files.begin()); // not extra.bin
    start_loader(c);
    place_files(t);
    std::remove(data("extra.bin").c_str());
    ASSERT_NO_FATAL_FAILURE(
        open_by_hand_until(t, [](const torrent_stats& s) { return (s.status & 32) && s.pieces_have == 7; }));

    press_start(); // no question, no progress, no notice
    EXPECT_TRUE(emulator_ran());
}

// A finished torrent's piece bits say nothing of a file deleted or cut short
// since: Start asks, the torrent fetches those pieces again, and the game
// is given every file whole.
TEST_F(Autodownload, FileLostUnderAFinishedTorrentIsFetchedBeforeTheGame)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    // The frame file names the video, so the stand-in records both as the
    // game got them.
    adlab::lab_torrent& t = lab->add_torrent("gloom",
                                             {{"gloom.txt", ".\n0\tgloom.m2v\n"},
                                              {"gloom.m2v", adlab::pattern(3 << 20, 1)},
                                              {"gloom.ogg", adlab::pattern(1 << 20, 2)}},
                                             PIECE);
    std::string err;
    ASSERT_TRUE(lab->start(0, err)) << err;
    start_loader(gloom_control(t));
    place_files(t);
    testutil::write_file(root() + "/standin_digests", "");

    struct loss
    {
        const char* name;
        std::function<void()> lose;
    };
    const loss cases[] = {
        {"the video deleted", [&] { std::remove(data("gloom.m2v").c_str()); }},
        {"the audio cut short", [&] { ASSERT_EQ(0, truncate(data("gloom.ogg").c_str(), PIECE + 100)); }},
    };
    for (const loss& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Finished: opened by hand the first time, again by the loader after
        // the last game.
        if (g_the_vars.torrents.empty())
        {
            ASSERT_NO_FATAL_FAILURE(open_by_hand_until(t, [](const torrent_stats& s) { return (s.status & 16) != 0; }));
        }
        ASSERT_TRUE(
            yield_until([] { return (g_xfer_control->GetStats(g_the_vars.torrents[0]).status & 16) != 0; }, 30000));
        c.lose();
        forget_emulator_run();

        boxes seen;
        progress_seen progress;
        wxTEST_DIALOG(press_start(), expect_box(seen), expect_progress(progress).Optional(), expect_box(seen));
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("Video/Audio Files Needed", seen[0].first);
        EXPECT_EQ("Game is ready to begin.", seen[1].second);
        ASSERT_TRUE(emulator_ran());
        const std::string given = testutil::read_file(root() + "/standin_files.txt");
        for (size_t i : {0, 1})
        {
            const btfixture::file& f = t.files[i];
            EXPECT_NE(std::string::npos,
                      given.find(data(f.path) + " " + qorm::compute_md5(f.data.data(), f.data.size())))
                << f.path << " was not whole when the game started: " << given;
        }
        for (const btfixture::file& f : t.files)
            EXPECT_TRUE(f.data == testutil::read_file(data(f.path))) << f.path << " differs from the seeder's";
        ASSERT_EQ(1u, g_the_vars.torrents.size());
    }
}

TEST_F(Autodownload, TouchedFileIsHashedAgainAndDamagedOneFetchedAgain)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    adlab::lab_torrent& t = start_with_gloom_in_place();
    ASSERT_FALSE(HasFailure());

    // Present but never verified: asked, hashed, started.
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Video/Audio Verification Needed", seen[0].first);
    EXPECT_EQ("OMBRIX will now verify its files.", seen[0].second);
    EXPECT_TRUE(emulator_ran());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(STATUS_READY, file_status(i));

    // Touched: only that file is hashed again, with its new time.
    forget_emulator_run();
    utimbuf times{1600000000, 1600000000};
    ASSERT_EQ(0, utime(data("gloom.ogg").c_str(), &times));
    seen.clear();
    wxTEST_DIALOG(press_start(), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Video/Audio Verification Needed", seen[0].first);
    EXPECT_TRUE(emulator_ran());
    EXPECT_NE(std::string::npos, testutil::read_file(data("gloom.ogg.md5")).find("<timestamp>1600000000<"));

    // Damaged: hashed, refused, fetched again by the torrent.
    forget_emulator_run();
    std::string damaged = t.files[1].data;
    damaged[PIECE + 5] ^= 0x55;
    testutil::write_file(data("gloom.m2v"), damaged);
    // Its own time, as a copy would give it: the record keeps whole seconds,
    // and this test can run within the second of the first check.
    utimbuf copied{1650000000, 1650000000};
    ASSERT_EQ(0, utime(data("gloom.m2v").c_str(), &copied));
    seen.clear();
    progress_seen progress;
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_box(seen), expect_box(seen),
                  expect_progress(progress).Optional(), expect_box(seen).Optional());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ("Video/Audio Verification Needed", seen[0].first);
    EXPECT_EQ("Error!", seen[1].first);
    EXPECT_EQ("Verification failed for file: " + data("gloom.m2v"), seen[1].second);
    EXPECT_EQ("Video/Audio Files Needed", seen[2].first);
    EXPECT_EQ(t.files[1].data, testutil::read_file(data("gloom.m2v")));
    EXPECT_TRUE(emulator_ran());
}

TEST_F(Autodownload, CancelDuringTheSecondOfThreeFiles)
{
    start_loader(local_files_control());

    cancel_when_hashing cancel(data("gloom.m2v"));
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen));
    EXPECT_TRUE(cancel.pressed);
    EXPECT_FALSE(emulator_ran());
    EXPECT_EQ(STATUS_READY, file_status(0));
    EXPECT_EQ(STATUS_UNVERIFIED, file_status(1));
    EXPECT_EQ(STATUS_UNVERIFIED, file_status(2));
}

TEST_F(Autodownload, WithBTVerificationTheTorrentChecksTheData)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    adlab::lab_torrent& t = start_with_gloom_in_place(true);
    ASSERT_FALSE(HasFailure());
    // A record from an older copy must not vouch for the files now.
    testutil::write_file(data("gloom.ogg.md5"),
                         "<v2><md5>" + std::string(32, '0') + "</md5><timestamp>1</timestamp></v2>");

    boxes seen;
    progress_seen progress;
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_progress(progress).Optional(), expect_box(seen).Optional());
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ("Video/Audio Files Needed", seen[0].first);
    for (const auto& box : seen)
        EXPECT_EQ(std::string::npos, box.first.find("Verification")) << box.first;
    EXPECT_TRUE(emulator_ran());
    for (const btfixture::file& f : t.files)
    {
        EXPECT_FALSE(testutil::file_exists(data(f.path) + ".md5")) << f.path;
        EXPECT_EQ(f.data, testutil::read_file(data(f.path)));
    }
}

TEST_F(Autodownload, MirrorsThatFail)
{
    struct failing
    {
        const char* name;
        std::function<void(ctrl_builder&)> spoil;
        std::string message;
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/l.torrent";
    const failing cases[] = {
        {"unreachable",
         [&](ctrl_builder& c) {
             c.torrents[0].mirrors = {{closed, std::string(32, '0'), "5"}};
         },
         ".torrent file could not be downloaded"},
        {"no mirror", [](ctrl_builder& c) { c.torrents[0].mirrors.clear(); },
         "Could not find any associated .torrent files to download"},
    };
    for (const failing& f : cases)
    {
        SCOPED_TRACE(f.name);
        ctrl_builder c = absent_version_control({});
        f.spoil(c);
        if (!g_mainframe)
            start_loader(c);
        else
            c.install(home());
        boxes seen;
        wxTEST_DIALOG(press_start(), expect_box(seen), expect_box(seen), expect_box(seen));
        ASSERT_EQ(3u, seen.size());
        EXPECT_EQ("Error", seen[1].first);
        EXPECT_EQ(f.message, seen[1].second);
        EXPECT_EQ("Error", seen[2].first);
        EXPECT_EQ("Could not get .torrent file!\nThis file is needed to automatically get files from the internet!",
                  seen[2].second);
        EXPECT_FALSE(emulator_ran());
        EXPECT_TRUE(g_the_vars.torrents.empty());
    }
}

// A torrent that cannot keep the files stops: the progress dialog closes by
// itself, one box says which file, why and what to do, nothing starts; once
// the folder can be written, the next Start tries again and the game starts.
TEST_F(Autodownload, FolderThatCannotKeepTheFilesEndsTheStartWithOneBox)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    struct storage_case
    {
        const char* name;
        bool read_only;     // the disc's folder, else a disk too small for the torrent's folder
        std::string reason; // the start of the torrent's status, and of the line it logs
    };
    const std::string folder = home() + "/data/gloom";
    const storage_case cases[] = {
        {"read-only folder", true, "Could not open file " + folder + "/gloom.txt: Read-only file system"},
        {"disk too small", false, "Not enough free space on disk (need "},
    };
    adlab::lab_torrent& t = add_gloom_torrent();
    std::string err;
    ASSERT_TRUE(lab->start(0, err)) << err;
    for (const storage_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testutil::small_tmpfs disk(c.read_only ? "8m" : "1m", c.read_only);
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs";
        testutil::remove_tree(home() + "/data");
        if (c.read_only)
            testutil::run_command("mkdir -p '" + home() + "/data'");
        // Mounted where the files go (a link there would be refused as one).
        const std::string mounted_at = c.read_only ? folder : home() + "/data";
        testutil::run_command("mkdir -p '" + mounted_at + "'");
        ASSERT_EQ(0, mount(disk.path().c_str(), mounted_at.c_str(), nullptr, MS_BIND, nullptr));
        if (!g_mainframe)
            start_loader(gloom_control(t));
        g_the_vars.torrents.clear();

        boxes seen;
        progress_seen progress;
        wxTEST_DIALOG(press_start(), expect_box(seen), expect_progress(progress), expect_box(seen));
        EXPECT_TRUE(progress.shown);
        EXPECT_EQ(wxID_CANCEL, progress.result);
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("Video/Audio Files Needed", seen[0].first);
        EXPECT_EQ("Error!", seen[1].first);
        const std::string& text = seen[1].second;
        EXPECT_EQ(0u, text.find("The Video/Audio files cannot be saved:\n" + c.reason)) << text;
        EXPECT_NE(std::string::npos, text.find("\n\nMake sure that the folder " + folder +
                                               " can be written and that its disk has room for the files, then "
                                               "press Start again."))
            << text;
        EXPECT_FALSE(emulator_ran());
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NE(STATUS_READY, file_status(i)) << i;
        // The connection log keeps the reason too.
        ASSERT_EQ(1u, g_the_vars.torrents.size());
        std::list<std::string> log;
        ASSERT_TRUE(g_xfer_control->GetGroup().get_connect_log(log, g_the_vars.torrents[0].infohash));
        EXPECT_TRUE(
            std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(c.reason) == 0; }))
            << "the log does not say why";

        if (c.read_only)
        {
            // Mended: the next Start tries the files again and the game starts.
            // The file system, then the mount where the files go.
            ASSERT_TRUE(disk.make_writable());
            ASSERT_EQ(0, mount(nullptr, mounted_at.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr));
            seen.clear();
            progress_seen again;
            wxTEST_DIALOG(press_start(), expect_progress(again).Optional(), expect_box(seen));
            ASSERT_EQ(1u, seen.size());
            EXPECT_EQ("Game is ready to begin.", seen[0].second);
            EXPECT_TRUE(emulator_ran());
            for (const btfixture::file& f : t.files)
                EXPECT_TRUE(f.data == testutil::read_file(data(f.path))) << f.path;
            forget_emulator_run();
        }
        // Nothing may stay open on the disk that goes.
        std::string close_err;
        for (bt_vars& bt : g_the_vars.torrents)
            if (bt.active)
                g_xfer_control->CloseTorrentFile(&bt, frame(), close_err);
        umount2(mounted_at.c_str(), MNT_DETACH);
    }
}

TEST_F(Autodownload, FailedEmulatorUpdateStopsTheStart)
{
    start_loader(ctrl_builder());
    g_the_vars.discs[0].autodownload = false; // installed by hand: nothing to fetch
    cptr_download& emulator = IsDev() ? g_ctrlptr_xml.dev.emulator : g_ctrlptr_xml.stable.emulator;
    emulator.major = "99";
    emulator.minor = "0";
    emulator.build = "0";
    emulator.urls = {"http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/ombrix.zip"};
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_box(seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Newer Version Available!", seen[0].first);
    EXPECT_EQ("Cannot update: Download failed.", seen[1].second);
    EXPECT_FALSE(emulator_ran());

    // Declined: the game starts with the emulator it has.
    seen.clear();
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    EXPECT_TRUE(emulator_ran());
}

TEST_F(Autodownload, MissingFramefileOpensTheLaserdiscSetup)
{
    start_loader(ctrl_builder());
    g_the_vars.discs[0].autodownload = false;
    g_the_vars.discs[0].framefile.clear();
    std::vector<std::pair<int, std::string>> opened;
    set_laser_config_opener([&](wxWindow*, int idx, const std::string& caption) { opened.emplace_back(idx, caption); });
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    wxTEST_DIALOG(press_start(), expect_box(seen));
    set_laser_config_opener(nullptr);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Framefile Missing", seen[0].first);
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(0, opened[0].first);
    EXPECT_EQ("Gloom - Laserdisc Configuration", opened[0].second);

    // Without the stand-in, the real laserdisc setup opens, modal.
    std::string caption;
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_laser_setup(caption));
    EXPECT_EQ("Gloom - Laserdisc Configuration", caption);
    EXPECT_FALSE(emulator_ran());
}
} // namespace

namespace
{
TEST_F(Autodownload, DiscSetupsThatStopTheStart)
{
    struct setup_case
    {
        const char* name;
        int ldp_type;
        std::string motd; // of the control file's disc, which has no version
        std::string message;
    };
    const setup_case cases[] = {
        {"unknown player", 5, "", "Unknown LDP type, this is a bug!"},
        {"no version to fetch", LDP_VIRTUAL, "", "This game cannot be run.  Required files are missing."},
        {"the disc's own word", LDP_VIRTUAL, "Get it from the shop.",
         "OMBRIX cannot get video/audio files for this game automatically.\n\nGet it from the shop."},
    };
    ASSERT_TRUE(start());
    for (const setup_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        init_control(g_control_xml);
        const std::string xml = "<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR=\"data\"><DISC NAME=\"gloom\">" +
                                (c.motd.empty() ? std::string() : "<MOTD>" + c.motd + "</MOTD>") +
                                "</DISC></DISCGROUP></V101></OMBRIXCONTROL>";
        std::string err;
        ASSERT_TRUE(parse_control_file(xml.data(), xml.size(), home(), g_control_xml, err)) << err;
        g_the_vars.discs[0].ldp_type = c.ldp_type;
        g_the_vars.discs[0].autodownload = true;
        boxes seen;
        wxTEST_DIALOG(press_start(), expect_box(seen));
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("Error!", seen[0].first);
        EXPECT_EQ(c.message, seen[0].second);
        EXPECT_FALSE(emulator_ran());
    }
}

TEST_F(Autodownload, TorrentWarningComesFirst)
{
    start_loader(absent_version_control({}, "These files are large."));
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Warning", seen[0].first);
    EXPECT_EQ("These files are large.", seen[0].second);
    // Declined at the warning, yet the question of the next start says "more".
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_box(seen, wxID_CANCEL));
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("OMBRIX will now try to get more required files from the internet.", seen[2].second);
}

TEST_F(Autodownload, OpeningATorrentByHandAndTheConflictItMakes)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    adlab::lab_torrent& t = add_gloom_torrent(1 << 20);
    std::string err;
    ASSERT_TRUE(lab->start(0, err)) << err;
    start_loader(gloom_control(t));
    const std::string mine = root() + "/mine.torrent";
    testutil::write_file(mine, t.meta);
    std::string asked_dir;
    set_torrent_file_chooser(
        [&](wxWindow*, const std::string& start_dir, std::string& file, std::string& savedir)
        {
            asked_dir = start_dir;
            file = mine;
            savedir = home() + "/mine";
            return true;
        });

    // Auto-downloading off: refused.
    g_the_vars.use_torrent.set_enabled(false);
    boxes seen;
    wxTEST_DIALOG(frame()->ProcessCommand(ID_OPEN_TORRENT), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Can't open a .torrent because auto-downloading is disabled.\nEnable auto-downloading to open "
              ".torrent files.",
              seen[0].second);
    g_the_vars.use_torrent.set_enabled(true);

    frame()->ProcessCommand(ID_OPEN_TORRENT);
    set_torrent_file_chooser(nullptr);
    EXPECT_EQ(home(), asked_dir);
    ASSERT_EQ(1u, g_the_vars.torrents.size());
    EXPECT_TRUE(g_the_vars.torrents[0].active);
    EXPECT_FALSE(g_the_vars.torrents[0].managed);
    EXPECT_EQ(t.infohash, g_the_vars.torrents[0].infohash);

    // The control file wants the same torrent elsewhere: asked to remove
    // the user's, then the check ends for this start.
    seen.clear();
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_box(seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Torrent Conflict", seen[0].first);
    EXPECT_EQ("A torrent, " + mine + ", is interfering with this operation.\nIt will now be removed.", seen[0].second);
    EXPECT_EQ("Fatal Error", seen[1].first);
    EXPECT_EQ("Unknown error when checking dependencies!\n", seen[1].second);
    EXPECT_TRUE(g_the_vars.torrents.empty());
    EXPECT_TRUE(testutil::file_exists(mine)); // removed from the list only

    // Without the conflict the next start goes on to the download question.
    seen.clear();
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Video/Audio Files Needed", seen[0].first);
}

TEST_F(Autodownload, OutdatedManagedTorrentIsRenewedAtStartUp)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    adlab::lab_torrent& t = add_gloom_torrent(1 << 20);
    std::string err;
    ASSERT_TRUE(lab->start(0, err)) << err;
    const std::string old_file = home() + "/data/gloom.torrent";
    testutil::run_command("mkdir -p '" + home() + "/data'");
    testutil::write_file(old_file, "an older .torrent");
    // Two managed records from the last run: one the control file now names
    // with another info hash, one it no longer knows at all.
    const std::string prefs = "<prefs_ver_30.1.2>\n<globals use_torrent=\"1\"><btg>\n"
                              "<torrent filename=\"" +
                              old_file + "\" savedir=\"" + home() + "/data\" infohash=\"" + std::string(40, 'b') +
                              "\" active=\"1\" managed=\"1\"/>\n"
                              "<torrent filename=\"" +
                              home() + "/data/gone.torrent\" savedir=\"" + home() + "/data\" infohash=\"" +
                              std::string(40, 'c') +
                              "\" active=\"1\" managed=\"1\"/>\n"
                              "</btg></globals>\n</prefs_ver_30.1.2>\n";
    testutil::write_file(home() + "/OmbrixLoaderPrefs.xml", prefs);
    gloom_control(t).install(home());
    ASSERT_TRUE(start());

    ASSERT_EQ(2u, g_the_vars.torrents.size());
    const bt_vars& gone = g_the_vars.torrents[0];
    EXPECT_EQ(home() + "/data/gone.torrent", gone.filename);
    EXPECT_TRUE(gone.outdated);
    EXPECT_FALSE(gone.active);
    const bt_vars& renewed = g_the_vars.torrents[1];
    EXPECT_EQ(old_file, renewed.filename);
    EXPECT_EQ(t.infohash, renewed.infohash);
    EXPECT_TRUE(renewed.active);
    EXPECT_TRUE(renewed.managed);
    EXPECT_FALSE(renewed.outdated);
    EXPECT_EQ(t.meta, testutil::read_file(old_file));
}
} // namespace

namespace
{
// The control file names a file that its torrent does not carry: the start
// says why and stops, rather than waiting for pieces that cannot come (the
// progress dialog used to ask, and show the reason, every second).
TEST_F(Autodownload, FileTheTorrentDoesNotCarryStopsTheStart)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    adlab::lab_torrent& t = add_gloom_torrent(1 << 20);
    std::string err;
    ASSERT_TRUE(lab->start(0, err)) << err;
    ctrl_builder c = gloom_control(t);
    c.disc_versions[0].files.push_back({"gloom.extra", std::string(32, '0'), "5"});
    start_loader(c);

    boxes seen;
    progress_seen progress;
    wxTEST_DIALOG(press_start(), expect_box(seen), expect_progress(progress).Optional(), expect_box(seen),
                  expect_box(seen), expect_box(seen).Optional());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ("Video/Audio Files Needed", seen.front().first);
    EXPECT_EQ("Fatal Error", seen.back().first);
    const std::string reason = "get_relevant_file_bits() error: bits could not be obtained for file " +
                               data("gloom.extra") + " and torrent's already started";
    for (size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_EQ(reason, seen[i].second);
    EXPECT_FALSE(emulator_ran());
}
} // namespace

namespace
{
// Before the torrent runs, the dialog cannot tell which pieces matter: it
// shows nothing done and waits; only Hide (or the pieces) end it.
TEST_F(Autodownload, ProgressOfATorrentThatIsNotRunning)
{
    const ctrl_builder c = absent_version_control({});
    start_loader(c);
    const ctrl_torrent* torrent = control_find_torrent(g_control_xml, disc_version().infohash);
    ASSERT_NE(nullptr, torrent);
    ASSERT_NE(nullptr, g_xfer_control);
    for (const bool firewalled : {false, true})
    {
        SCOPED_TRACE(firewalled ? "incoming port blocked" : "incoming port open");
        g_bFirewallPresent = firewalled;
        auto* dlg = new CXferProgress(frame(), &disc_version(), "Video/Audio", torrent, *g_xfer_control, *frame());
        g_bFirewallPresent = false;
        EXPECT_EQ("Download Progress", dlg->GetTitle().utf8_string());
        EXPECT_EQ("Downloading Video/Audio Files, 0 B of 0 B (0.0%)", dlg->status_line_text());
        EXPECT_EQ(0, dlg->bar_value());
        EXPECT_EQ("?", dlg->remaining_text_value());
        EXPECT_EQ(firewalled, dlg->has_slow_button());
        if (firewalled)
        {
            auto* slow = wxDynamicCast(dlg->FindWindow(CXferProgress::ID_SLOW), wxButton);
            ASSERT_NE(nullptr, slow);
            EXPECT_EQ("Too slow? Learn More.", slow->GetLabel().utf8_string());
        }
        dlg->Show();
        dlg->Update();
        EXPECT_TRUE(dlg->IsShown()) << "closed with nothing known";
        wxCommandEvent hide(wxEVT_BUTTON, CXferProgress::ID_HIDE);
        dlg->ProcessWindowEvent(hide);
        EXPECT_FALSE(dlg->IsShown());
        EXPECT_EQ(wxID_CANCEL, dlg->GetReturnCode());
        dlg->Destroy();
    }
}
} // namespace

#include "tests/app/e2e_fixture.h"

#include "support/qorm.h"

#include <algorithm>
#include <chrono>

// One anchored regex for every error box title, used by expect_no_error_box, answer_error_boxes
// and the tests. The ^ and $ around the group make a title match only as a whole.
const char ERROR_TITLES[] = "^(Error!?|Fatal Error|Fatal error!|Cannot Update!|Cannot Update Control File!)$";

// One window manager process for the whole suite, not one per test.
std::unique_ptr<e2e::desktop> EndToEnd::wm;

void EndToEnd::SetUpTestSuite()
{
    wm.reset(new e2e::desktop);
}

void EndToEnd::TearDownTestSuite()
{
    wm.reset();
}

void EndToEnd::SetUp()
{
    // The test is skipped, not failed, when openbox did not name itself within its 10 s or when
    // swarm::start reports a missing tool through err.
    if (!wm->ok())
        GTEST_SKIP() << "no window manager on the test display (openbox)";
    std::string err;
    // 64 is the scale divisor handed to data_for, so the demo layout is small; its data is made
    // once per divisor and shared by every test's swarm.
    if (!services.start(64, err))
        GTEST_SKIP() << err;
}

void EndToEnd::TearDown()
{
    // Only failed tests leave a screenshot, named after the test so that several failures do not
    // overwrite one another.
    if (HasFailure())
        keep_screenshot(std::string("e2e_failed_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::string EndToEnd::home_file(const e2e::loader& l, size_t torrent, size_t file) const
{
    const demo_swarm::torrent& t = services.layout()[torrent];
    // The home path is standardized before file_path joins it, while seeded_file builds the
    // seeders' twin of the same file from the data directory.
    return demo_swarm::file_path(qorm::standardize_path(l.home() + "/" + t.savedir), t, t.files[file]);
}

std::string EndToEnd::framefile_path(const e2e::loader& l) const
{
    const demo_swarm::torrent& t = services.layout()[disc()];
    // Plain joining, with no standardizing; tests compare this with the -framefile argument the
    // emulator was given.
    return l.home() + "/" + t.savedir + "/" + t.name + "/" + t.framefile;
}

void EndToEnd::start_seeders(unsigned n, unsigned up_limit)
{
    for (unsigned i = 0; i < n; ++i)
        services.start_seeder(up_limit);
    // All seeders are started first. Then each of the three torrents must show n complete peers on
    // the tracker within 60 s, and a torrent that falls short is named.
    for (size_t t : {disc(), roms(), support()})
        ASSERT_TRUE(services.wait_for_seeders(t, static_cast<int>(n), 60000)) << services.layout()[t].name;
}

namespace
{
// expect_user_prefs looks for this max_peers value and the closing tag, so a file the loader
// truncated or replaced with its own defaults fails the check.
const char USER_PREFS[] = "<prefs_ver_30.1.2>\n\t<globals use_torrent=\"1\">\n"
                          "\t\t<btg max_peers=\"37\" firewall_test=\"0\" />\n\t</globals>\n</prefs_ver_30.1.2>\n";
} // namespace

void EndToEnd::write_user_prefs(const std::string& home) const
{
    // The home directory may not exist yet, so it is made before the file is written.
    testutil::run_command("mkdir -p '" + home + "'");
    testutil::write_file(home + "/OmbrixLoaderPrefs.xml", USER_PREFS);
}

void EndToEnd::expect_user_prefs(const std::string& home) const
{
    const std::string text = testutil::read_file(home + "/OmbrixLoaderPrefs.xml");
    EXPECT_NE(std::string::npos, text.find("max_peers=\"37\"")) << text;
    EXPECT_NE(std::string::npos, text.find("</prefs_ver_30.1.2>")) << text;
}

void EndToEnd::start_loader(e2e::loader& l, const std::vector<std::string>& extra)
{
    ASSERT_TRUE(l.start(extra));
    // When no main window came, the loader's log becomes the failure message.
    ASSERT_FALSE(l.main_window().empty()) << testutil::read_file(l.program_dir() + "/loader.log");
    // The steering files are fetched behind an application-modal progress
    // box once the window shows; a key pressed meanwhile goes nowhere. On a
    // busy machine that box can come late, so it must stay away a while.
    auto quiet_since = std::chrono::steady_clock::now();
    // quiet_since moves forward every time a "Please Wait" box is visible, and the wait ends only
    // after 1.5 s in a row with none. Example: a box seen at 0.3 s and gone by 2 s ends the wait
    // near 3.5 s; 60 s is the limit.
    ASSERT_TRUE(e2e::wait_for(
        [&]
        {
            const auto now = std::chrono::steady_clock::now();
            if (!e2e::desktop::windows("^Please Wait$").empty())
                quiet_since = now;
            return now - quiet_since >= std::chrono::milliseconds(1500);
        },
        60000))
        << "the start-up fetch did not end";
    expect_no_error_box("at start-up");
}

void EndToEnd::start_and_download(e2e::loader& l, bool asked, unsigned timeout_ms)
{
    l.forget_emulator();
    // The question names the part that is missing: the video, or the game's
    // support files when only those are. A download that went on by itself
    // since the last start may have brought everything already.
    const char first_window[] = "^(.* Files Needed|Download Progress|Click OK to start)$";
    // If press_start gave up, first stays empty rather than waiting another 30 s.
    const bool pressed = l.press_start([&] { return !e2e::desktop::windows(first_window).empty(); });
    const std::string first = pressed ? e2e::desktop::wait_window(first_window, 30000) : "";
    if (first.empty())
        keep_screenshot("e2e_no_download");
    ASSERT_FALSE(first.empty()) << "neither the download question nor the download came"
                                << (l.emulator_started() ? " (the emulator started)" : "");
    const std::string title = e2e::desktop::title_of(first);
    // There are three cases. "Click OK to start" means everything is there already, and "Download
    // Progress" means a download went on without asking; with asked true each of these is a
    // non-fatal failure and the flow still goes on. Any "... Files Needed" title is the question,
    // answered with Return.
    if (title == "Click OK to start")
    {
        EXPECT_FALSE(asked) << "the game was ready without the question";
    }
    else if (title != "Download Progress")
    {
        ASSERT_TRUE(e2e::desktop::type_into(first, "key Return"));
        ASSERT_FALSE(e2e::desktop::wait_window("^Download Progress$", 30000).empty()) << "no download progress";
    }
    else
    {
        EXPECT_FALSE(asked) << "the download began without the question";
    }
    finish_download(l, timeout_ms);
}

void EndToEnd::answer_download_question(e2e::loader& l)
{
    // Start is pressed again while no dialog shows, until the video question is visible; answer
    // then activates it and types Return.
    ASSERT_TRUE(l.press_start([] { return !e2e::desktop::windows("^Video/Audio Files Needed$").empty(); }));
    ASSERT_TRUE(e2e::desktop::answer("^Video/Audio Files Needed$", 30000));
}

void EndToEnd::begin_download(e2e::loader& l)
{
    ASSERT_NO_FATAL_FAILURE(answer_download_question(l));
    ASSERT_FALSE(e2e::desktop::wait_window("^Download Progress$", 30000).empty());
}

void EndToEnd::finish_download(e2e::loader& l, unsigned timeout_ms)
{
    // The video, then the ROM set and the support files, each behind the
    // progress dialog, without another question.
    const bool ready = e2e::desktop::answer("^Click OK to start$", timeout_ms);
    if (!ready)
        keep_screenshot("e2e_never_ready");
    ASSERT_TRUE(ready) << "the game never became ready; the loader " << (l.running() ? "runs" : "has ended")
                       << ", its output:\n"
                       << testutil::read_file(l.program_dir() + "/loader.log");
    ASSERT_TRUE(e2e::wait_for([&] { return l.emulator_started(); }, 30000)) << "the emulator did not start";
    expect_no_error_box("after the download");
}

void EndToEnd::expect_byte_exact(const e2e::loader& l, size_t torrent) const
{
    for (size_t f = 0; f < services.layout()[torrent].files.size(); ++f)
    {
        const std::string path = home_file(l, torrent, f);
        // Whole file contents are compared, and the home path is named on a mismatch.
        EXPECT_TRUE(testutil::read_file(path) == testutil::read_file(services.seeded_file(torrent, f)))
            << path << " differs from what the seeders serve";
    }
}

void EndToEnd::expect_no_error_box(const std::string& when) const
{
    // Only the first box is named; the screenshot shows any others.
    const std::vector<std::string> boxes = e2e::desktop::windows(ERROR_TITLES);
    if (boxes.empty())
        return;
    keep_screenshot("e2e_error_box");
    ADD_FAILURE() << "an error box (\"" << e2e::desktop::title_of(boxes[0]) << "\") is up " << when
                  << "; see e2e_error_box.png";
}

void EndToEnd::answer_error_boxes(unsigned ms) const
{
    // The condition always returns false, so the wait lasts the full ms. At each 50 ms poll every
    // error box then up gets Return, including boxes that come late in that time.
    e2e::wait_for(
        []
        {
            for (const std::string& w : e2e::desktop::windows(ERROR_TITLES))
                e2e::desktop::type_into(w, "key Return");
            return false;
        },
        ms);
}

void EndToEnd::keep_screenshot(const std::string& name) const
{
    e2e::desktop::screenshot(testutil::binary_dir() + "/" + name + ".png");
}

// The self-update in the running loader: the questions, the download with
// its checks, the emulator's updater and the loader's updater at exit.
#include "tests/update/update_server_fixture.h"

#include "app/main_frame.h"
#include "app/my_app.h"
#include "gui/app_paths.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"
#include "update/update_gui.h"

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

// Expected text of the loader's question box, compared whole.
const char LOADER_QUESTION[] = "A newer version of OmbrixLoader is available.\nOmbrixLoader will now update itself "
                               "automatically.";
const char OMBRIX_QUESTION[] = "A newer version of Ombrix is available.\nOmbrixLoader will now update automatically.";

// An updater script that records its arguments beside itself and ends as told.
std::string recording_script(int status)
{
    // printf '%s\n' writes each argument on its own line into args.txt in the script's directory,
    // then the script exits with the given status.
    return "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nexit " + std::to_string(status) + "\n";
}

// Joins the words in the same one-per-line form the recording script writes, trailing newline
// included.
std::string lines(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words)
        out += w + "\n";
    return out;
}

using SelfUpdate = update_server_test;

TEST_F(SelfUpdate, LoaderVersionsNotNewerAreNotOffered)
{
    make_program_dir();
    // 2.1.45 equals this loader's version and the others are older, so none of them may raise a
    // box.
    for (const char* version : {"2.1.45", "2.0.99", "0.0.0"})
    {
        SCOPED_TRACE(version);
        std::string archive = zip_of({{"update.sh", recording_script(0)}});
        publish({version, archive, "loader"}, {});
        ASSERT_TRUE(start_with_server()); // any box fails the test
        EXPECT_FALSE(app().m_bUpdatePending);
        ASSERT_EQ(1u, g_control_xml.discgroups.size());
        // A disc group named "served" shows the fixture's control file was fetched and loaded
        // after the version check.
        EXPECT_EQ("served", g_control_xml.discgroups[0].discs.at(0).name);
        close_window();
    }
}

TEST_F(SelfUpdate, DeclinedLoaderUpdateStartsNormally)
{
    make_program_dir();
    publish({"2.1.46", zip_of({{"update.sh", recording_script(0)}}), "loader"}, {});
    boxes seen;
    bool started = false;
    // Cancel on the question declines the update; the start must then carry on with the main frame
    // and the control file.
    wxTEST_DIALOG(started = start_with_server(), expect_box(seen, wxID_CANCEL));
    ASSERT_TRUE(started);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Newer Version Available!", seen[0].first);
    EXPECT_EQ(LOADER_QUESTION, seen[0].second);
    EXPECT_FALSE(app().m_bUpdatePending);
    EXPECT_NE(nullptr, g_mainframe);
    EXPECT_EQ(1u, g_control_xml.discgroups.size());
    // Declining extracts nothing into the loader's update directory.
    EXPECT_FALSE(testutil::file_exists(get_update_dir("") + "/update.sh"));
}

TEST_F(SelfUpdate, AcceptedLoaderUpdateEndsTheLoaderAndRunsItsUpdaterAtExit)
{
    make_program_dir();
    const std::string prefs_before = testutil::read_file(home() + "/OmbrixLoaderPrefs.xml");
    publish({"3.0.0", zip_of({{"update.sh", recording_script(0)}, {"ombrixloader.new", "binary"}}), "loader"}, {});
    boxes seen;
    bool started = false;
    // OK accepts; the archive is extracted and the loader ends instead of finishing its start.
    wxTEST_DIALOG(started = start_with_server(), expect_box(seen, wxID_OK));
    ASSERT_TRUE(started);
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(app().m_bUpdatePending);
    // The main frame closes itself, so the test waits for g_mainframe to clear and then drops the
    // app's frame pointer too.
    EXPECT_TRUE(yield_until([] { return g_mainframe == nullptr; }));
    app().m_pFrame = nullptr;
    EXPECT_EQ("binary", testutil::read_file(get_update_dir("") + "/ombrixloader.new"));
    // The control file comes with the new loader, not now.
    for (const auto& r : requests())
        EXPECT_EQ(std::string::npos, r.find("control.xml.pk3")) << r;
    EXPECT_TRUE(g_control_xml.discgroups.empty());

    // The exit hook starts update.sh with the loader's own arguments.
    app().MyApp::OnExit();
    app().m_bUpdatePending = false;
    const std::string args_file = get_update_dir("") + "/args.txt";
    // The args file is created when the shell opens it for the redirect, before printf has
    // written, so a short wait follows before reading it.
    ASSERT_TRUE(yield_until([&] { return testutil::file_exists(args_file); }));
    yield_for(100);
    // update.sh receives the loader's directory after -dl_dir and the loader's own command line
    // after -dl_args.
    EXPECT_EQ(lines({"-dl_dir", root(), "-dl_args", "-homedir", home(), "-test_controlptr_url", ctrlptr_url()}),
              testutil::read_file(args_file));
    // The prefs file must be byte for byte unchanged by the accepted update and its exit.
    EXPECT_EQ(prefs_before, testutil::read_file(home() + "/OmbrixLoaderPrefs.xml"));
}

TEST_F(SelfUpdate, DamagedLoaderArchivesAreRefused)
{
    make_program_dir();
    testutil::write_file(m_www.file("victim"), "untouched");
    std::string good = zip_of({{"update.sh", recording_script(0)}});
    // Each item is version, archive, name, then an optional announced length and SHA-512 hex that
    // override the archive's own.
    struct
    {
        const char* name;
        announced_item item;
        std::string message;
    } cases[] = {
        {"one byte short",
         {"2.1.46", good.substr(0, good.size() - 1), "loader", std::to_string(good.size())},
         "Cannot update: Download succeeded, but file size is incorrect."},
        // The signed length is known before the body: more is never taken.
        {"one byte long",
         {"2.1.46", good + "x", "loader", std::to_string(good.size())},
         "Cannot update: Download failed. The server offered " + std::to_string(good.size() + 1) +
             " bytes where at most " + std::to_string(good.size()) + " were expected."},
        {"wrong digest",
         {"2.1.46", good, "loader", "", std::string(128, 'a')},
         "Cannot update: Download succeeded, but the file is corrupt."},
        {"not served", {"2.1.46", good, "loader", "", ""}, "Cannot update: Download failed."},
        {"escaping member",
         {"2.1.46", zip_of({{"update.sh", "x"}, {"../../../../../../../../.." + m_www.file("victim"), "owned"}}),
          "loader"},
         "Cannot update: Unable to obtain write access to "},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        publish(c.item, {});
        // Removing the zip after publishing keeps the announcement but makes the server answer
        // without the archive.
        if (std::string(c.name) == "not served")
            std::remove(m_www.file("updates/loader.zip").c_str());
        boxes seen;
        bool started = false;
        // The first box is the question, answered OK; the second is the error box that follows the
        // refused download.
        wxTEST_DIALOG(started = start_with_server(), expect_box(seen, wxID_OK), expect_box(seen));
        ASSERT_TRUE(started);
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("Error!", seen[1].first);
        // Only the start of the error is compared, since the escaping case's message goes on with
        // a path.
        EXPECT_EQ(0u, seen[1].second.find(c.message)) << seen[1].second;
        EXPECT_FALSE(app().m_bUpdatePending);
        // The start goes on: the control file is fetched.
        EXPECT_EQ(1u, g_control_xml.discgroups.size());
        close_window();
    }
    // The escaping member climbs out of the update directory toward m_www's victim file, which
    // must keep its contents.
    EXPECT_EQ("untouched", testutil::read_file(m_www.file("victim")));
}

TEST_F(SelfUpdate, EmulatorUpdate)
{
    make_program_dir();
    publish({}, {});
    ASSERT_TRUE(start_with_server());

    // Publishes only an emulator entry and makes the main frame reload the pointer file, so each
    // step sees the new announcement.
    auto announce = [&](const std::string& version, const std::string& archive)
    {
        publish({}, {version, archive, "ombrix"});
        std::string err;
        ASSERT_TRUE(g_mainframe->load_ctrlptr_file(err)) << err;
    };

    // Nothing announced: no question.
    EXPECT_EQ(0, check_ombrix_update(frame()->updates()));

    // Installed and announced are the same.
    testutil::write_file(root() + "/OmbrixManifest.xml",
                         "<m><version><major>1</major><minor>5</minor><build>0</build></version></m>");
    announce("1.5.0", zip_of({{"update_ombrix.sh", recording_script(0)}}));
    EXPECT_EQ(0, check_ombrix_update(frame()->updates()));

    // Newer, declined.
    announce("1.5.1", zip_of({{"update_ombrix.sh", recording_script(0)}}));
    boxes seen;
    int result = -1;
    wxTEST_DIALOG(result = check_ombrix_update(frame()->updates()), expect_box(seen, wxID_CANCEL));
    EXPECT_EQ(1, result);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Newer Version Available!", seen[0].first);
    EXPECT_EQ(OMBRIX_QUESTION, seen[0].second);

    // Accepted: the updater runs in the emulator directory and fails.
    std::remove((root() + "/OmbrixManifest.xml").c_str());
    announce("1.5.1", zip_of({{"update_ombrix.sh", recording_script(1)}}));
    seen.clear();
    wxTEST_DIALOG(result = check_ombrix_update(frame()->updates()), expect_box(seen, wxID_OK), expect_box(seen));
    EXPECT_EQ(2, result);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Error!", seen[1].first);
    EXPECT_EQ("Update exited with result code: 1", seen[1].second);
    // The emulator updater runs from the ombrix- update directory and gets the loader's directory
    // after -dl_dir.
    EXPECT_EQ(lines({"-dl_dir", root()}), testutil::read_file(get_update_dir("ombrix-") + "/args.txt"));

    // Accepted and installed.
    announce("1.5.1", zip_of({{"update_ombrix.sh", recording_script(0)}}));
    seen.clear();
    wxTEST_DIALOG(result = check_ombrix_update(frame()->updates()), expect_box(seen, wxID_OK));
    // The updater exited 0 this time, so only the question box appears and the result is 3.
    EXPECT_EQ(3, result);
    EXPECT_EQ(make_cachedir_path() + "/updates/update-ombrix-linux_x86", get_update_dir("ombrix-"));
}
} // namespace

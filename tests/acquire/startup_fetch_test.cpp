// The loader's start against the local update server (tools/update-server
// over demo/update-server): the steering files are fetched, checked, cached
// and parsed; later starts ask conditionally and fall back on the cache.
#include "tests/app/gui_test.h"

#include "acquire/startup_fetch.h"
#include "app/main_frame.h"
#include "app/my_app.h"
#include "gui/app_paths.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"

#include <sstream>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

class StartupFetch : public loader_test
{
protected:
    void SetUp() override
    {
        loader_test::SetUp();
        set_startup_fetch(true);
        g_ctrlptr_xml = ctrlptr_main();
        init_control(g_control_xml);
        g_the_vars.http_last_modified.clear();
    }
    void TearDown() override
    {
        loader_test::TearDown();
        stop_server();
    }

    std::string tool(const std::string& command)
    {
        return "'" + testutil::source_dir() + "/tools/update-server/update-server.sh' " + command + " --dir '" +
               m_server.path() + "'";
    }
    // Serves demo/update-server, or the given copy of it.
    void start_server(const std::string& content = testutil::source_dir() + "/demo/update-server")
    {
        std::string src = testutil::source_dir();
        m_base = testutil::command_output(tool("start --pack '" OMBRIX_PACK_PATH "' --key '" + src +
                                               "/demo/keys/private_key.pem' --src '" + content + "'"));
        while (!m_base.empty() && m_base.back() == '\n')
            m_base.pop_back();
        ASSERT_EQ(0u, m_base.find("http://127.0.0.1:")) << m_base;
    }
    void stop_server() { testutil::run_command(tool("stop")); }

    // The statuses nginx answered for the steering packages, in order.
    std::vector<std::string> package_statuses()
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(m_server.file("logs/access.log")));
        for (std::string line; std::getline(in, line);)
        {
            size_t at = line.find(".pk3 HTTP/1.1\" ");
            if (at != std::string::npos)
                out.push_back(line.substr(line.rfind('/', at) + 1, at - line.rfind('/', at) - 1) + " " +
                              line.substr(at + 15, 3));
        }
        return out;
    }

    bool start_demo()
    {
        return start({"-test_controlptr_url", m_base + "/updates/controlptr.xml", "-test_key",
                      testutil::source_dir() + "/demo/keys/rsa_key.zip"});
    }

    testutil::scratch_dir m_server;
    std::string m_base;
};

TEST_F(StartupFetch, StartsFetchCacheAndFallBack)
{
    make_program_dir();
    start_server();
    const std::string cache = home() + "/cache";

    // First start: both files fetched, checked and parsed without a box.
    ASSERT_TRUE(start_demo());
    EXPECT_FALSE(app().m_bUpdatePending);
    EXPECT_FALSE(g_control_xml.torrentgroups.empty());
    EXPECT_EQ(std::vector<std::string>{m_base + "/updates/control.xml"}, g_ctrlptr_xml.dev.ctrl.urls);
    EXPECT_TRUE(testutil::file_exists(cache + "/controlptr.xml.pk3"));
    EXPECT_TRUE(testutil::file_exists(cache + "/control.xml.pk3"));
    EXPECT_TRUE(g_the_vars.http_last_modified.empty());
    close_window();

    // Second start records the dates, which the preferences keep.
    ASSERT_TRUE(start_demo());
    EXPECT_EQ(2u, g_the_vars.http_last_modified.size());
    close_window();
    EXPECT_NE(
        std::string::npos,
        testutil::read_file(home() + "/OmbrixLoaderPrefs.xml").find("url=\"" + m_base + "/updates/control.xml.pk3\""));

    // Third start: conditional requests, 304, the cached packages in use.
    g_the_vars.http_last_modified.clear();
    init_control(g_control_xml);
    ASSERT_TRUE(start_demo());
    EXPECT_FALSE(g_control_xml.torrentgroups.empty());
    close_window();
    EXPECT_EQ((std::vector<std::string>{"controlptr.xml 200", "control.xml 200", "controlptr.xml 200",
                                        "control.xml 200", "controlptr.xml 304", "control.xml 304"}),
              package_statuses());

    // The server is gone: the cached packages still serve, and the player is
    // told once, not again for the control file on the same server.
    stop_server();
    init_control(g_control_xml);
    boxes seen;
    bool started = false;
    wxTEST_DIALOG(started = start_demo(), expect_box(seen));
    ASSERT_TRUE(started);
    EXPECT_FALSE(g_control_xml.torrentgroups.empty());
    EXPECT_EQ((boxes{{"Cannot Update!", "Unable to check for updates due to the following error:\n"
                                        "File could not be downloaded.\nThe copy fetched before is kept and used."}}),
              seen);
}

// The disc version the user chose is kept by its control-file id. The
// preferences are read before the control file has come, so the id must be
// resolved once it has, and a start without a control file must write it
// back unchanged.
TEST_F(StartupFetch, ChosenDiscVersionSurvivesRestarts)
{
    make_program_dir();
    testutil::scratch_dir content;
    testutil::run_command("cp -r '" + testutil::source_dir() + "/demo/update-server/.' '" + content.path() + "'");
    testutil::write_file(content.file("control.xml"),
                         "<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR=\"vldp\"><DISC NAME=\"gloom\">"
                         "<VERSION NAME=\"First\" ID=\"gloom_first\" DIR=\"first\"/>"
                         "<VERSION NAME=\"Second\" ID=\"gloom_second\" DIR=\"second\"/>"
                         "</DISC></DISCGROUP></V101></OMBRIXCONTROL>");
    const std::string prefs_path = home() + "/OmbrixLoaderPrefs.xml";
    testutil::write_file(prefs_path, "<prefs_ver_30.1.2>\n\t<discs>\n"
                                     "\t\t<disc id=\"gloom_disc\" download_ver=\"gloom_second\" />\n"
                                     "\t</discs>\n</prefs_ver_30.1.2>\n");
    const std::string kept = "download_ver=\"gloom_second\"";
    start_server(content.path());

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        ASSERT_TRUE(start_demo());
        ASSERT_EQ("gloom", g_the_vars.discs.at(0).type);
        EXPECT_EQ(1, g_the_vars.discs[0].download_ver);
        close_window();
        EXPECT_NE(std::string::npos, testutil::read_file(prefs_path).find(kept));
    }

    // No control file in this run: what was read goes back as it was.
    init_control(g_control_xml);
    set_startup_fetch(false);
    ASSERT_TRUE(start());
    EXPECT_EQ(0, g_the_vars.discs[0].download_ver);
    close_window();
    EXPECT_NE(std::string::npos, testutil::read_file(prefs_path).find(kept));

    // And the next start with a control file still has the choice.
    set_startup_fetch(true);
    ASSERT_TRUE(start_demo());
    EXPECT_EQ(1, g_the_vars.discs[0].download_ver);
}

TEST_F(StartupFetch, FailuresAreShownAndTheStartGoesOn)
{
    make_program_dir();
    std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port());
    boxes seen;
    bool started = false;
    wxTEST_DIALOG(started = start({"-test_controlptr_url", closed + "/updates/controlptr.xml"}), expect_box(seen),
                  expect_box(seen));
    ASSERT_TRUE(started);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Cannot Update!", seen[0].first);
    EXPECT_EQ("Unable to check for updates due to the following error:\nFile could not be downloaded.", seen[0].second);
    EXPECT_EQ("Cannot Update Control File!", seen[1].first);
    EXPECT_EQ("Unable to update control file due to the following error:\nCannot find a place to check for updates.",
              seen[1].second);
    EXPECT_NE(nullptr, g_mainframe);
    close_window();

    // The control-file override is used alone, even when it fails.
    seen.clear();
    wxTEST_DIALOG(started = start({"-test_controlptr_url", closed + "/p.xml", "-test_control_url", closed + "/c.xml"}),
                  expect_box(seen), expect_box(seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Unable to update control file due to the following error:\nFile could not be downloaded.",
              seen[1].second);
}
} // namespace

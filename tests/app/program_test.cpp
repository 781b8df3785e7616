// The real loader program driven from outside on the test's virtual display:
// a second loader hands over to the first and ends silently (also when
// another program holds the first port), and a screenshot of the main window
// is saved as app_main_window.png in the build directory for a person to
// look at. Uses the single-instance ports (CTest resource lock).
#include "app/single_instance.h"
#include "net/qor_net.h"
#include "net/qor_server.h"
#include "storedfiles/package_maker.h"
#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "tests/app/foreign_server.h"
#include "tests/app/test_program_dir.h"
#include "tests/app/xwd_image.h"
#include "tests/testutil/nginx.h"
#include "tests/testutil/testutil.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <wx/image.h>
#include <wx/init.h>

namespace
{
std::string trim_lines(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Visible top-level windows titled like the loader's main window.
std::vector<std::string> visible_loader_windows()
{
    std::string out = testutil::command_output("xdotool search --onlyvisible --name '^Ombrix Loader v' 2>/dev/null");
    std::vector<std::string> ids;
    size_t pos = 0;
    while (pos < out.size())
    {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        if (end > pos)
            ids.push_back(out.substr(pos, end - pos));
        pos = end + 1;
    }
    return ids;
}

bool wait_for(const std::function<bool()>& cond, uint32_t ms)
{
    uint32_t start = refresh_timer();
    while (!cond())
    {
        if (time_elapsed(ms, start))
            return false;
        make_delay(50);
    }
    return true;
}

// The loaders fetch their steering files from a local update server, as at
// a user's; without one every start would show "Cannot Update!" boxes.
std::string steering_url()
{
    static testutil::scratch_dir www;
    static testutil::nginx_server nginx;
    static std::string url;
    if (!url.empty())
        return url;
    std::string err;
    rsa_key key = load_private_key(testutil::source_dir() + "/demo/keys/private_key.pem", err);
    testutil::run_command("mkdir -p '" + www.file("updates") + "'");
    if (!key || !nginx.start(www.path(), err))
        return "";
    auto publish = [&](const std::string& name, const std::string& content)
    {
        package_members members;
        return make_package(key.get(), content, members, err) &&
               write_package(www.file("updates/" + name + ".pk3"), name, members, err);
    };
    if (publish("controlptr.xml", "<CTRLPTR><V1><DEV><CTRL><URL>" + nginx.url("/updates/control.xml") +
                                      "</URL></CTRL></DEV></V1></CTRLPTR>") &&
        publish("control.xml", "<OMBRIXCONTROL/>"))
        url = nginx.url("/updates/controlptr.xml");
    return url;
}

// A loader process started on a program directory; killed at the end.
class loader_process
{
public:
    loader_process(const std::string& root, const std::string& home)
    {
        m_started =
            spawn_executable({root + "/ombrixloader", "-homedir", home, "-test_controlptr_url", steering_url()}, m_pid);
    }
    ~loader_process() { stop(); }
    bool started() const { return m_started; }
    // Waits for the end; the exit status, or -1 by a signal, -2 when still running.
    int wait_end(uint32_t ms)
    {
        int code = -2;
        wait_for([&] { return wait_executable(m_pid, &code) != 2; }, ms);
        if (code != -2)
            m_started = false;
        return code;
    }
    void stop()
    {
        if (!m_started)
            return;
        kill(m_pid, SIGTERM);
        int code = 0;
        if (!wait_for([&] { return wait_executable(m_pid, &code) != 2; }, 5000))
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_started = false;
    }

private:
    pid_t m_pid = 0;
    bool m_started = false;
};

class program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static wxInitializer toolkit_base;
        net_init();
        write_test_program_dir(m_dir.path(), true);
        ASSERT_EQ(
            0, testutil::run_command(std::string("ln -s '") + LOADER_PATH + "' '" + m_dir.file("ombrixloader") + "'"));
    }
    std::string root() const { return m_dir.path(); }
    std::string home() const { return m_dir.file("home"); }

    // Starts the first loader, hides its window, starts a second one and
    // checks the hand-over.
    void second_loader_hands_over()
    {
        loader_process first(root(), home());
        ASSERT_TRUE(first.started());
        std::vector<std::string> windows;
        ASSERT_TRUE(wait_for(
            [&]
            {
                windows = visible_loader_windows();
                return windows.size() == 1;
            },
            20000));
        std::string window = windows[0];
        testutil::run_command("xdotool windowunmap --sync " + window);
        ASSERT_TRUE(visible_loader_windows().empty());

        loader_process second(root(), home());
        ASSERT_TRUE(second.started());
        EXPECT_EQ(0, second.wait_end(20000));
        // The first loader answered the probe and shows its window again; no
        // second window ever appeared.
        EXPECT_TRUE(wait_for([] { return visible_loader_windows().size() == 1; }, 5000));
        EXPECT_EQ(std::vector<std::string>{window}, visible_loader_windows());
        EXPECT_EQ("",
                  trim_lines(testutil::command_output("xdotool search --name '^(Fatal error!|Error!)$' 2>/dev/null")));
    }

private:
    testutil::scratch_dir m_dir;
};

TEST_F(program, SecondLoaderBringsTheFirstForwardAndEndsSilently)
{
    second_loader_hands_over();
}

TEST_F(program, SecondLoaderFindsTheFirstBehindAnotherProgramOnTheFirstPort)
{
    foreign_server other(INSTANCE_FIRST_PORT);
    ASSERT_TRUE(other.ok());
    second_loader_hands_over();
}

TEST_F(program, HomeDirectoryWithNonAsciiNameIsUsedAsGiven)
{
    const std::string home = root() + "/h\xc3\xb4me \xe2\x9c\x93";
    loader_process loader(root(), home);
    ASSERT_TRUE(loader.started());
    ASSERT_TRUE(wait_for([] { return visible_loader_windows().size() == 1; }, 20000));
    EXPECT_TRUE(testutil::file_exists(home));
}

// An xwd dump as an image of the toolkit's.
bool read_xwd(const std::string& bytes, wxImage& out)
{
    rgb_image pixels;
    if (!::read_xwd(bytes, pixels))
        return false;
    out.Create(static_cast<int>(pixels.width), static_cast<int>(pixels.height));
    std::copy(pixels.rgb.begin(), pixels.rgb.end(), out.GetData());
    return true;
}

TEST_F(program, ScreenshotOfTheMainWindow)
{
    // The demo program directory shows the real pictures when the build made it.
    std::string dir = root();
    std::string demo = testutil::binary_dir() + "/demo";
    if (testutil::file_exists(demo + "/config.xml") && testutil::file_exists(demo + "/ombrixloader"))
    {
        dir = testutil::command_output("mktemp -d");
        dir = trim_lines(dir);
        testutil::run_command("cp -rL '" + demo + "/.' '" + dir + "/' && rm -f '" + dir + "/ombrixloader' && ln -s '" +
                              LOADER_PATH + "' '" + dir + "/ombrixloader'");
    }
    loader_process loader(dir, dir + "/home");
    ASSERT_TRUE(loader.started());
    std::vector<std::string> windows;
    ASSERT_TRUE(wait_for(
        [&]
        {
            windows = visible_loader_windows();
            return windows.size() == 1;
        },
        20000));
    std::string window = windows[0];
    make_delay(1500); // pictures painted

    std::string geometry = testutil::command_output("xdotool getwindowgeometry --shell " + window);
    int w = 0, h = 0;
    sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d", &w);
    sscanf(geometry.substr(geometry.find("HEIGHT=")).c_str(), "HEIGHT=%d", &h);
    EXPECT_GE(w, 380);
    EXPECT_LE(w, 900);
    EXPECT_GE(h, 250);
    EXPECT_LE(h, 700);

    std::string xwd = testutil::command_output("xwd -silent -id " + window);
    wxImage shot;
    ASSERT_TRUE(read_xwd(xwd, shot));
    std::string png = testutil::binary_dir() + "/app_main_window.png";
    EXPECT_TRUE(shot.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
    // Something was drawn: more than a handful of colours.
    std::set<uint32_t> colours;
    for (int y = 0; y < shot.GetHeight(); y += 3)
        for (int x = 0; x < shot.GetWidth(); x += 3)
            colours.insert(uint32_t(shot.GetRed(x, y)) << 16 | uint32_t(shot.GetGreen(x, y)) << 8 | shot.GetBlue(x, y));
    EXPECT_GT(colours.size(), 20u);
    loader.stop();
    if (dir != root())
        testutil::remove_tree(dir);
}
} // namespace

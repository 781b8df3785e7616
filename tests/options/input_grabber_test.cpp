// The real key grabber on a virtual display with a window manager, driven
// by xdotool as a user's keyboard.
#include "options/input_grab.h"
#include "support/qor_process.h"
#include "tests/options/window_manager.h"
#include "tests/testutil/testutil.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace
{
// The window title that keystrokes are typed into; it must match the grabber's own window.
const char TITLE[] = "Press a key or a joystick button";

class RealGrabber : public ::testing::Test
{
protected:
    // One window manager serves every test in the suite, started before the first and stopped
    // after the last.
    static void SetUpTestSuite() { wm = std::make_unique<window_manager>(); }
    static void TearDownTestSuite() { wm.reset(); }

    void SetUp() override { ASSERT_TRUE(wm->running()) << "openbox did not start"; }

    pid_t start(const std::string& answer_path)
    {
        pid_t pid = 0;
        // GRABBER_PATH receives the answer path as its only argument.
        EXPECT_TRUE(spawn_executable({GRABBER_PATH, answer_path}, pid));
        return pid;
    }
    // The grabber's exit status, or -100 when it did not end in time.
    int finish(pid_t pid)
    {
        int status = -100;
        // Polls up to 1000 times at 10 ms, about ten seconds; any result from wait_executable
        // other than 2 ends the wait with the status it filled in.
        for (int i = 0; i < 1000; ++i)
        {
            if (wait_executable(pid, &status) != 2)
                return status;
            usleep(10 * 1000);
        }
        // A grabber still running is killed and reaped so no child outlives the test.
        kill(pid, SIGKILL);
        wait_executable(pid, &status);
        return -100;
    }

    static std::unique_ptr<window_manager> wm;
    testutil::scratch_dir dir;
};
std::unique_ptr<window_manager> RealGrabber::wm;

TEST_F(RealGrabber, KeysArriveWithTheirCodesAndNames)
{
    struct key_case
    {
        const char* xkey;
        unsigned keysym;
        const char* name;
    };
    // Each X key name is paired with the code and name the grabber should write.
    const key_case keys[] = {
        {"Up", 273, "up"},
        {"q", 113, "q"},
        {"Control_L", 306, "left ctrl"},
        {"F12", 293, "f12"},
        {"KP_Up", 264, "[8]"}, // keypad 8 with NumLock off
        {"shift+x", 120, "x"}, // the last key pressed counts
        {"Num_Lock", 300, "numlock"},
    };
    for (const key_case& k : keys)
    {
        SCOPED_TRACE(k.xkey);
        std::string answer = dir.file("grabbed.xml");
        pid_t pid = start(answer);
        EXPECT_TRUE(type_into_window(TITLE, std::string("key ") + k.xkey));
        EXPECT_EQ(0, finish(pid));
        grabbed_input got;
        std::string data = testutil::read_file(answer);
        ASSERT_TRUE(parse_grabbed_answer(data.data(), data.size(), got)) << data;
        EXPECT_EQ(k.keysym, got.keysym);
        EXPECT_EQ(0u, got.button);
        EXPECT_EQ(k.name, got.name);
        testutil::remove_tree(answer);
        // With the answer removed the directory must be empty, so the grabber leaves no temporary
        // file beside it.
        EXPECT_TRUE(testutil::list_dir(dir.path()).empty()) << "no temporary file is left";
    }
}

TEST_F(RealGrabber, ClosingTheWindowCapturesNothing)
{
    std::string answer = dir.file("grabbed.xml");
    pid_t pid = start(answer);
    // The window manager closes it on Alt+F4 while Alt is still down (F4
    // comes up at once, so its repeats close nothing else).
    EXPECT_TRUE(type_into_window(TITLE, "keydown alt keydown F4 keyup F4"));
    // Closing without a key ends with status 1 and writes nothing.
    EXPECT_EQ(1, finish(pid));
    // Releases Alt, left held by the typed sequence, so later tests do not type with it.
    testutil::run_command("xdotool keyup alt");
    EXPECT_TRUE(testutil::list_dir(dir.path()).empty());
}

TEST_F(RealGrabber, AnAnswerThatCannotBeWrittenFails)
{
    // The missing directory makes the answer unwritable, so the grabber ends with status 2 after
    // the key.
    pid_t pid = start(dir.file("missing/grabbed.xml"));
    EXPECT_TRUE(type_into_window(TITLE, "key q"));
    EXPECT_EQ(2, finish(pid));
    EXPECT_TRUE(testutil::list_dir(dir.path()).empty());
}

TEST_F(RealGrabber, NoAnswerPathOrNoDisplayFailsAtOnce)
{
    // Without an answer path, or with DISPLAY empty, status 2 comes back with no window to type
    // into.
    EXPECT_EQ(2, testutil::run_command(std::string(GRABBER_PATH) + " 2>/dev/null"));
    EXPECT_EQ(
        2, testutil::run_command("DISPLAY= " + std::string(GRABBER_PATH) + " '" + dir.file("g.xml") + "' 2>/dev/null"));
    EXPECT_FALSE(testutil::file_exists(dir.file("g.xml")));
}
} // namespace

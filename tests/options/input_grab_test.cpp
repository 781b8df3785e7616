/*
 * Checks the loader's side of input grabbing: reading the grabber's XML answer into a
 * grabbed_input, running a grabber program while the GUI's idle callback keeps being called, and
 * finding the grabber on PATH. run_grabber takes the program, the answer path, an idle callback
 * and a report. The tests expect true only after a zero exit that leaves a readable answer, which
 * is then deleted. Failures stay silent except when the program cannot start. Small shell scripts
 * written to a scratch directory play the grabber.
 */
#include "options/input_grab.h"

#include "storedfiles/user_report.h"
#include "tests/testutil/testutil.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
struct answer_case
{
    const char* what;
    const char* file;
    bool parsed;
    unsigned keysym;
    unsigned button;
    const char* name;
};

class GrabbedAnswer : public ::testing::TestWithParam<answer_case>
{
};

TEST_P(GrabbedAnswer, Reads)
{
    const answer_case& c = GetParam();
    grabbed_input got;
    got.keysym = 99; // stale values never survive
    EXPECT_EQ(c.parsed, parse_grabbed_answer(c.file, strlen(c.file), got));
    EXPECT_EQ(c.keysym, got.keysym);
    EXPECT_EQ(c.button, got.button);
    EXPECT_EQ(c.name, got.name);
}

// Root name, child order and tag case do not matter. Exactly three children bind; two or four
// leave every field zero or empty even though the XML parses, and only unparsable input returns
// false.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrabbedAnswer,
    ::testing::Values(
        answer_case{"a key", "<grabbed><keysym>273</keysym><button>0</button><name>up</name></grabbed>", true, 273, 0,
                    "up"},
        answer_case{"any order, any case, any root",
                    "<?xml version=\"1.0\"?>\n<x>\n <NAME>button 2</NAME>\n <Button>2</Button>\n"
                    " <keysym>0</keysym>\n</x>\n",
                    true, 0, 2, "button 2"},
        answer_case{"entities in the name", "<a><keysym>60</keysym><button>0</button><name>&lt;</name></a>", true, 60,
                    0, "<"},
        answer_case{"an unknown child among three is ignored",
                    "<a><keysym>113</keysym><colour>red</colour><name>q</name></a>", true, 113, 0, "q"},
        answer_case{"two children bind nothing", "<a><keysym>113</keysym><name>q</name></a>", true, 0, 0, ""},
        answer_case{"four children bind nothing",
                    "<a><keysym>113</keysym><button>0</button><name>q</name><name>r</name></a>", true, 0, 0, ""},
        answer_case{"not XML", "keysym=113", false, 0, 0, ""},
        answer_case{"cut short", "<a><keysym>113</keysym><button>0</butt", false, 0, 0, ""},
        answer_case{"empty", "", false, 0, 0, ""}),
    [](const ::testing::TestParamInfo<answer_case>& info) { return "case" + std::to_string(info.index); });

// Collects every report as text, prefixing notices, so a test can check that failures stayed
// silent.
struct collected : user_report
{
    void do_error(const std::string& text) override { errors.push_back(text); }
    void do_notify(const std::string& text) override { errors.push_back("note: " + text); }
    std::vector<std::string> errors;
};

// A stand-in grabber: a shell script that does what the test says.
class RunGrabber : public ::testing::Test
{
protected:
    // Writes the body as an executable shell script; it receives the answer path as $1.
    std::string script(const std::string& body)
    {
        std::string path = dir.file("grabber.sh");
        testutil::write_file(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string answer() const { return dir.file("grabbed.xml"); }

    testutil::scratch_dir dir;
    collected report;
    int idles = 0;
    // Counts how many times run_grabber hands control back while it waits.
    std::function<void()> idle = [this] { ++idles; };
};

TEST_F(RunGrabber, ReadsTheAnswerAndRemovesIt)
{
    // The sleep keeps the script running long enough for the wait to call idle at least once.
    std::string prog =
        script("sleep 0.2; printf '<g><keysym>113</keysym><button>0</button><name>q</name></g>' > \"$1\"");
    grabbed_input got;
    EXPECT_TRUE(run_grabber(prog, answer(), idle, &report, got));
    EXPECT_EQ(113u, got.keysym);
    EXPECT_EQ("q", got.name);
    EXPECT_GT(idles, 0) << "the GUI keeps running while the grabber waits";
    // The answer is deleted after it is read, so it cannot be taken again.
    EXPECT_FALSE(testutil::file_exists(answer()));
    EXPECT_TRUE(report.errors.empty());
}

TEST_F(RunGrabber, TheWaitLetsTheGuiRunInStepsNotInASpin)
{
    // About eight steps of 125 ms; a wait that spins calls idle hundreds of
    // times a second.
    std::string prog = script("sleep 1; printf '<g><keysym>99</keysym><button>0</button><name>c</name></g>' > \"$1\"");
    grabbed_input got;
    EXPECT_TRUE(run_grabber(prog, answer(), idle, &report, got));
    EXPECT_EQ(99u, got.keysym);
    // A one-second script allows 4 to 12 calls, around the eight expected at 125 ms each, which a
    // busy loop would far exceed.
    EXPECT_GE(idles, 4);
    EXPECT_LE(idles, 12);
}

TEST_F(RunGrabber, FailuresCaptureNothingAndSaySoOnlyWhenItCannotStart)
{
    struct failure
    {
        const char* what;
        const char* body;
        bool answer_left; // the loader leaves a non-zero ending's file alone
    };
    // Exit 2 after writing still fails and leaves its file; a zero exit with an unreadable answer
    // also fails but removes it.
    const failure failures[] = {
        {"closed: exit 1, no file", "exit 1", false},
        {"exit 2 after writing", "echo '<g><keysym>113</keysym><button>0</button><name>q</name></g>' > \"$1\"; exit 2",
         true},
        {"killed", "kill -9 $$", false},
        {"not XML", "echo 'hello' > \"$1\"", false},
        {"no answer file", "exit 0", false},
    };
    for (const failure& f : failures)
    {
        SCOPED_TRACE(f.what);
        grabbed_input got;
        EXPECT_FALSE(run_grabber(script(f.body), answer(), idle, &report, got));
        EXPECT_EQ(0u, got.keysym);
        EXPECT_EQ(f.answer_left, testutil::file_exists(answer()));
        // Clears any answer between cases so each starts without a file.
        testutil::remove_tree(answer());
    }
    EXPECT_TRUE(report.errors.empty());

    grabbed_input got;
    // An empty program name cannot start, and it is the only case here that reports an error.
    EXPECT_FALSE(run_grabber("", answer(), idle, &report, got));
    EXPECT_EQ(std::vector<std::string>{"Error starting input grab"}, report.errors);
}

TEST_F(RunGrabber, AnOldAnswerIsNeverTakenForANewOne)
{
    // An answer left from an earlier run must not count, since this script writes none.
    testutil::write_file(answer(), "<g><keysym>113</keysym><button>0</button><name>q</name></g>");
    grabbed_input got;
    EXPECT_FALSE(run_grabber(script("exit 0"), answer(), idle, &report, got));
    EXPECT_EQ(0u, got.keysym);
}

TEST_F(RunGrabber, AHugeAnswerIsRefused)
{
    // Writes an answer of about 200 kB, which is refused and removed rather than parsed.
    std::string prog = script("{ printf '<g><keysym>113</keysym><button>0</button><name>'; "
                              "head -c 200000 /dev/zero | tr '\\0' a; printf '</name></g>'; } > \"$1\"");
    grabbed_input got;
    EXPECT_FALSE(run_grabber(prog, answer(), idle, &report, got));
    EXPECT_FALSE(testutil::file_exists(answer()));
}

TEST(FindGrabber, PathFirstThenBesideTheLoader)
{
    testutil::scratch_dir dir;
    testutil::run_command("mkdir -p '" + dir.file("a") + "' '" + dir.file("b") + "'");
    for (const char* sub : {"a", "b"})
    {
        std::string p = dir.file(sub) + "/input_grabber";
        testutil::write_file(p, "#!/bin/sh\n");
        chmod(p.c_str(), sub[0] == 'a' ? 0644 : 0755); // a's copy cannot run
    }
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    // PATH lists a, then b, then /usr/bin; a's copy is not executable, so the search must pass it
    // over and take b's.
    setenv("PATH", (dir.file("a") + ":" + dir.file("b") + ":/usr/bin").c_str(), 1);
    EXPECT_EQ(dir.file("b") + "/input_grabber", find_grabber_program());
    setenv("PATH", "/nonexistent", 1);
    // Not on PATH, not beside this test program, not in the working directory.
    EXPECT_EQ("", find_grabber_program());
    // Restores PATH so later tests in this process search as before.
    setenv("PATH", old.c_str(), 1);
}
} // namespace

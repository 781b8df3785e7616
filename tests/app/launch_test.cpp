/*
 * Drives the whole start in-process. Each test writes a program directory, runs the loader's
 * start-up, sends a Start button event to the main frame, then checks the recorded emulator
 * arguments and any message boxes. The emulator's arguments are read back one per line from
 * standin_args.txt, and how it ends is set through standin_exit.txt. wxTEST_DIALOG with expect_box
 * or expect_cmdline answers each modal dialog the start opens, and any other dialog fails the
 * test.
 */
#include "tests/app/gui_test.h"

#include "app/cmdline_dialog.h"
#include "app/main_frame.h"
#include "app/my_app.h"
#include "options/the_vars.h"

#include <sstream>
#include <wx/clipbrd.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

// Reads the dialog's text and closes it.
class expect_cmdline : public wxExpectModalBase<MyCmdLine, expect_cmdline>
{
public:
    // Keeps only a reference, so the caller's string must outlive the expectation.
    explicit expect_cmdline(std::string& text) : m_text(text) {}

protected:
    int OnInvoked(MyCmdLine* dlg) const override
    {
        m_text = dlg->text().utf8_string();
        return wxID_OK;
    }

private:
    std::string& m_text;
};

class launch : public loader_test
{
protected:
    void press_start()
    {
        // The event is processed at once rather than queued, so the start handler has run when
        // press_start returns.
        wxCommandEvent event(wxEVT_BUTTON, ID_START);
        frame()->ProcessWindowEvent(event);
    }
    // The cases use an exit code such as "0" or "3", or "signal 9" to end by signal.
    void emulator_ends(const std::string& how) { testutil::write_file(root() + "/standin_exit.txt", how); }
    std::vector<std::string> recorded_args()
    {
        std::vector<std::string> lines;
        std::istringstream in(testutil::read_file(root() + "/standin_args.txt"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(launch, CleanEndShowsNothingAndTheEmulatorGetsTheCommandLine)
{
    make_program_dir();
    ASSERT_TRUE(start());
    // Removing the preferences first lets the later check show that the start saved them again.
    testutil::remove_tree(home() + "/OmbrixLoaderPrefs.xml");
    emulator_ends("0");
    press_start();
    // Here the framefile is the plain gloom.txt, and -homedir is the test's own home directory.
    std::vector<std::string> expected = {"./ombrix",
                                         "gloom",
                                         "vldp",
                                         "-fastboot",
                                         "-framefile",
                                         "gloom.txt",
                                         "-blank_searches",
                                         "-min_seek_delay",
                                         "1000",
                                         "-seek_frames_per_ms",
                                         "20",
                                         "-homedir",
                                         home(),
                                         "-bank",
                                         "0",
                                         "00000011",
                                         "-bank",
                                         "1",
                                         "10000000",
                                         "-sound_buffer",
                                         "2048",
                                         "-x",
                                         "640",
                                         "-y",
                                         "480"};
    EXPECT_EQ(expected, frame()->cmdline);
    EXPECT_EQ(expected, recorded_args());
    // The preferences were saved before the start, the input file written.
    EXPECT_TRUE(testutil::file_exists(home() + "/OmbrixLoaderPrefs.xml"));
    // find returning 0 means the file begins with the keyboard section.
    EXPECT_EQ(0u, testutil::read_file(home() + "/ombinput.ini").find("[KEYBOARD]\r\nKEY_UP = 273 264 0\r\n"));
}

TEST_F(launch, EndingsAreReported)
{
    struct ending
    {
        const char* how;
        const char* message;
    };
    const ending endings[] = {
        {"3", "Ombrix exited with result code: 3"},
        {"signal 9", "Ombrix exited with result code: -1"},
        {"signal 15", "Ombrix exited with result code: -1"},
    };
    make_program_dir();
    ASSERT_TRUE(start());
    // The loader started once is reused, and only the emulator's ending changes from round to
    // round.
    for (const ending& e : endings)
    {
        SCOPED_TRACE(e.how);
        emulator_ends(e.how);
        boxes seen;
        wxTEST_DIALOG(press_start(), expect_box(seen));
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("Error!", seen[0].first);
        EXPECT_EQ(e.message, seen[0].second);
    }
}

TEST_F(launch, MissingEmulatorIsReported)
{
    make_program_dir(false);
    ASSERT_TRUE(start());
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Unable to start!", seen[0].first);
    EXPECT_EQ("The OMBRIX executable was not found in the current directory.", seen[0].second);
}

TEST_F(launch, EmulatorThatCannotRunIsReported)
{
    make_program_dir(false);
    // Because the file exists, the start gets past the not-found check that the previous test
    // hits.
    testutil::write_file(root() + "/ombrix", "not a program"); // exists, but cannot be executed
    ASSERT_TRUE(start());
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error!", seen[0].first);
    // The child that cannot execute ends with status 1.
    EXPECT_EQ("Ombrix exited with result code: 1", seen[0].second);
}

TEST_F(launch, CommandLineDialogShowsQuotedWordsButPassesThemUnchanged)
{
    make_program_dir();
    ASSERT_TRUE(start());
    emulator_ends("0");
    // Turning the display on brings up the command-line dialog. The framefile containing a space
    // is quoted only in the shown text.
    g_the_vars.games[0].adv_display_cmd_line.set_enabled(true);
    g_the_vars.discs[0].framefile = "my discs/gloom.txt";
    std::string shown;
    wxTEST_DIALOG(press_start(), expect_cmdline(shown));
    EXPECT_NE(std::string::npos, shown.find(" -framefile \"my discs/gloom.txt\" ")) << shown;
    EXPECT_EQ(' ', shown.back());
    std::vector<std::string> args = recorded_args();
    ASSERT_GT(args.size(), 5u);
    // Index 5 is the word after -framefile (./ombrix, gloom, vldp, -fastboot, -framefile, then the
    // path), passed without quotes.
    EXPECT_EQ("my discs/gloom.txt", args[5]);
}

TEST_F(launch, ReadyQuestionCanStopTheStart)
{
    make_program_dir();
    ASSERT_TRUE(start());
    emulator_ends("0");
    // Answering Cancel to the ready question must stop the start, so no arguments file appears and
    // the pending flag is cleared.
    frame()->ready_notice_pending = true;
    boxes seen;
    wxTEST_DIALOG(press_start(), expect_box(seen, wxID_CANCEL));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Click OK to start", seen[0].first);
    EXPECT_EQ("Game is ready to begin.", seen[0].second);
    EXPECT_FALSE(testutil::file_exists(root() + "/standin_args.txt"));
    EXPECT_FALSE(frame()->ready_notice_pending);
}
} // namespace

namespace
{
TEST_F(launch, CommandLineDialogCopiesItsTextToTheClipboard)
{
    make_program_dir();
    ASSERT_TRUE(start());
    const wxString text = "./ombrix gloom \"my discs/gloom.txt\" ";
    {
        MyCmdLine dialog(frame(), text);
        EXPECT_EQ("Command Line", dialog.GetTitle());
        wxCommandEvent copy(wxEVT_BUTTON, MyCmdLine::ID_COPY);
        dialog.ProcessWindowEvent(copy);
    }
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(text, data.GetText());
}
} // namespace

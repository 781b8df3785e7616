/*
 * Starts the loader through the loader_test fixture in broken or unusual setups and checks what
 * the user sees. Each expected message box is caught by wxTEST_DIALOG with expect_box, which
 * records its title and text. start()'s result, together with g_mainframe, shows whether the start
 * ended or went on. Catalogue errors end the start, while content problems and unreadable
 * preferences are only reported. The arguments file, the program directory and the clean-up of
 * cut-short writes are checked through the files left behind.
 */
#include "tests/app/gui_test.h"

#include "app/main_frame.h"
#include "app/my_app.h"
#include "gui/app_paths.h"

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

TEST_F(loader_test, MissingCatalogueEndsWithItsBox)
{
    boxes seen;
    bool started = true;
    // Without make_program_dir there is no config.xml, so the start ends with one fatal box and no
    // frame.
    wxTEST_DIALOG(started = start(), expect_box(seen));
    EXPECT_FALSE(started);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Fatal error!", seen[0].first);
    EXPECT_EQ("Could not open OmbrixLoader config file!", seen[0].second);
    EXPECT_EQ(nullptr, g_mainframe);
}

TEST_F(loader_test, BrokenCatalogueShowsTheParserTextThenEnds)
{
    make_program_dir();
    testutil::write_file(root() + "/config.xml", "<CONFIG_VER_2>\n<GAMELIST>\n<GAME NAME=\"x\">\n");
    boxes seen;
    bool started = true;
    // A catalogue cut off mid-element gives two boxes in order: the parser's text, then the same
    // fatal box as for a missing file.
    wxTEST_DIALOG(started = start(), expect_box(seen), expect_box(seen));
    EXPECT_FALSE(started);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Config File Error!", seen[0].first);
    EXPECT_EQ(0u, seen[0].second.find("Parse error at line ")) << seen[0].second;
    EXPECT_EQ("Fatal error!", seen[1].first);
    EXPECT_EQ("Could not open OmbrixLoader config file!", seen[1].second);
    EXPECT_EQ(nullptr, g_mainframe);
}

TEST_F(loader_test, UnknownArgumentIsFatal)
{
    make_program_dir();
    boxes seen;
    bool started = true;
    wxTEST_DIALOG(started = start({"-Bogus", "-Other"}), expect_box(seen));
    EXPECT_FALSE(started);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Fatal error!", seen[0].first);
    // As in the parser table, the last unknown word is reported, lower-cased.
    EXPECT_EQ("Unknown argument: -other", seen[0].second);
}

TEST_F(loader_test, CatalogueContentProblemsAreShownAndTheStartGoesOn)
{
    make_program_dir();
    std::string config = TEST_CATALOGUE;
    // 20 is the length of "<ARG>-fastboot</ARG>", which is replaced by a value containing a space.
    // The SET is then changed to value 0. Each change gives one box, and the start goes on.
    config.replace(config.find("<ARG>-fastboot</ARG>"), 20, "<ARG>-fast boot</ARG>");
    const std::string set = "<SET BANK=\"0\" VAL=\"3\"/>";
    config.replace(config.find(set), set.size(), "<SET BANK=\"0\" VAL=\"0\"/>");
    testutil::write_file(root() + "/config.xml", config);
    boxes seen;
    std::vector<long> icons;
    bool started = false;
    wxTEST_DIALOG(started = start(), expect_box(seen, wxID_OK, &icons), expect_box(seen, wxID_OK, &icons));
    EXPECT_TRUE(started);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Error!", seen[0].first);
    EXPECT_NE(std::string::npos, seen[0].second.find("Argument was found to contain a space: -fast boot"));
    EXPECT_EQ("Note", seen[1].first);
    EXPECT_EQ("NOTE: <set> detected with val of 0, this is redundant", seen[1].second);
    // Errors show the error icon; notes show none.
    EXPECT_EQ((std::vector<long>{wxICON_ERROR, wxICON_NONE}), icons);
}

TEST_F(loader_test, ArgumentsFileAndWorkingDirectory)
{
    make_program_dir();
    testutil::write_file(root() + "/OmbrixLoaderCmds.txt", "-homedir\n" + root() + "/other_home\n");
    // Startup is called with only the program path, so the home directory can come only from
    // OmbrixLoaderCmds.txt in the program directory. That home is created, and get_ombrix_dir
    // reports the program directory.
    ASSERT_TRUE(app().Startup({root() + "/ombrixloader"}));
    EXPECT_EQ(root() + "/other_home", g_strHomeDir);
    EXPECT_EQ(root(), get_ombrix_dir());
    EXPECT_TRUE(testutil::file_exists(root() + "/other_home"));
}

TEST_F(loader_test, LeftoversOfWritesCutShortGoAtTheStartAndNothingElse)
{
    make_program_dir();
    testutil::run_command("mkdir -p " + home() + "/cache");
    // Only these names count as leftovers. A temp suffix on another name in home, the same
    // preferences temp name outside home, and the finished pk3 must all survive untouched.
    const std::vector<std::string> leftovers = {home() + "/OmbrixLoaderPrefs.xml.tmp3F00A1C2",
                                                home() + "/cache/ctrl.xml.pk3.new",
                                                home() + "/cache/ctrl.xml.pk3.new.tmp0000BEEF"};
    const std::vector<std::string> kept = {home() + "/cache/ctrl.xml.pk3", home() + "/notes.tmp3F00A1C2",
                                           root() + "/OmbrixLoaderPrefs.xml.tmp3F00A1C2"};
    for (const std::string& path : leftovers)
        testutil::write_file(path, "cut short");
    for (const std::string& path : kept)
        testutil::write_file(path, "someone else's");
    ASSERT_TRUE(start());
    for (const std::string& path : leftovers)
        EXPECT_FALSE(testutil::file_exists(path)) << path;
    for (const std::string& path : kept)
        EXPECT_EQ("someone else's", testutil::read_file(path)) << path;
}

TEST_F(loader_test, UnreadablePreferencesAreReportedAndTheDefaultsStay)
{
    make_program_dir();
    // A file with the wrong root element gives one version-mismatch box; the start still goes on
    // with the default preferences and a frame.
    testutil::write_file(home() + "/OmbrixLoaderPrefs.xml", "<other_root/>");
    boxes seen;
    bool started = false;
    wxTEST_DIALOG(started = start(), expect_box(seen));
    EXPECT_TRUE(started);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error!", seen[0].first);
    EXPECT_EQ("Preference file version mismatch", seen[0].second);
    ASSERT_NE(nullptr, frame());
}
} // namespace

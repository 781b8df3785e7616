/*
 * Checks the loader's command-line parsing against a table of cases. Each case builds an
 * arg_reader from an argv and an optional arguments file in a scratch directory, runs
 * parse_loader_args on options preset with a home directory, and compares the result, the error
 * text and the two fields it can set. A second test passes every test option in mixed case and
 * checks that each lands in its own field. A third drains an arg_reader directly to show that file
 * words follow argv and that a drained reader stays drained.
 */
#include "app/loader_args.h"

#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

namespace
{
// One row of the table: home and ctrl_url are the expected option values after parsing, and err is
// the expected error text, empty when ok is true.
struct args_case
{
    const char* name;
    std::vector<std::string> argv;
    const char* file; // content of the arguments file, null for none
    bool ok;
    const char* err;
    const char* home;
    const char* ctrl_url;
};

// Option names match in any case, but values keep theirs. An error names the unknown word
// lower-cased, and the last of two wins. An unknown word does not stop later options taking
// effect. File words are split on any whitespace and read after argv, so "-homedir /file"
// overrides "/real". A trailing option with no value leaves its field as it was.
const args_case CASES[] = {
    {"no options", {"ombrixloader"}, nullptr, true, "", "/default", ""},
    {"option name in capitals, value keeps its case",
     {"ombrixloader", "-HOMEDIR", "/Mixed/Case"},
     nullptr,
     true,
     "",
     "/Mixed/Case",
     ""},
    {"missing value is ignored", {"ombrixloader", "-homedir"}, nullptr, true, "", "/default", ""},
    {"the last of two unknown words is named",
     {"ombrixloader", "-first", "-SECOND"},
     nullptr,
     false,
     "Unknown argument: -second",
     "/default",
     ""},
    {"parsing goes on after an unknown word",
     {"ombrixloader", "-bogus", "-homedir", "/h"},
     nullptr,
     false,
     "Unknown argument: -bogus",
     "/h",
     ""},
    {"file words on two lines", {"ombrixloader"}, "-homedir\n/from/file\n", true, "", "/from/file", ""},
    {"file words come after the real arguments",
     {"ombrixloader", "-homedir", "/real", "-test_control_url", "http://127.0.0.1/c"},
     "\t-homedir   /file \n",
     true,
     "",
     "/file",
     "http://127.0.0.1/c"},
    {"file ending in an option without value",
     {"ombrixloader", "-homedir", "/real"},
     "-homedir",
     true,
     "",
     "/real",
     ""},
    {"unknown word in the file", {"ombrixloader"}, "-Nonsense", false, "Unknown argument: -nonsense", "/default", ""},
};

TEST(LoaderArgs, Cases)
{
    for (const args_case& c : CASES)
    {
        SCOPED_TRACE(c.name);
        testutil::scratch_dir dir;
        // The file name is fixed; when a case has no content the file is never written, so the
        // reader finds no file.
        std::string file = dir.file("OmbrixLoaderCmds.txt");
        if (c.file)
            testutil::write_file(file, c.file);
        arg_reader reader(c.argv, file);
        loader_options opts;
        // The preset lets a case expecting "/default" tell a field left alone from one that was
        // set.
        opts.home_dir = "/default";
        std::string err;
        EXPECT_EQ(c.ok, parse_loader_args(reader, opts, err));
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.home, opts.home_dir);
        EXPECT_EQ(c.ctrl_url, opts.test_ctrl_url);
    }
}

TEST(LoaderArgs, EveryOptionReachesItsField)
{
    arg_reader reader({"x", "-Test_Control_Url", "http://127.0.0.1/Ctrl", "-test_controlptr_url", "http://127.0.0.1/P",
                       "-test_key", "Key.pem", "-TEST_WEB_HOST", "127.0.0.1:8080"},
                      "");
    loader_options opts;
    std::string err;
    ASSERT_TRUE(parse_loader_args(reader, opts, err));
    EXPECT_EQ("http://127.0.0.1/Ctrl", opts.test_ctrl_url);
    EXPECT_EQ("http://127.0.0.1/P", opts.test_ctrlptr_url);
    EXPECT_EQ("Key.pem", opts.test_key_file);
    EXPECT_EQ("127.0.0.1:8080", opts.test_web_host);
}

TEST(LoaderArgs, FileIsReadOncePerStart)
{
    testutil::scratch_dir dir;
    testutil::write_file(dir.file("args"), "a b\n");
    arg_reader reader({"prog"}, dir.file("args"));
    std::vector<std::string> words;
    std::string w;
    while (reader.next(w))
        words.push_back(w);
    // argv[0] comes through as a word too, and "a b" on one line gives two words.
    EXPECT_EQ((std::vector<std::string>{"prog", "a", "b"}), words);
    EXPECT_FALSE(reader.next(w));
    EXPECT_FALSE(reader.reading_file());
}
} // namespace

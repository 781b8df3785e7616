/*
 * Checks the ombinput.ini text built from a game's input bindings. Default game_vars must give
 * DEFAULT_FILE exactly, with CRLF line ends and a closing END. A changed binding must show up on
 * its own KEY line. Writing the file must replace any old content whole and must fail when the
 * directory is missing.
 */
#include "app/omb_input_ini.h"

#include "options/the_vars.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

namespace
{
// Lines follow the order of the game's inputs: as the second test shows, index 0 is KEY_UP and
// index 6 is KEY_BUTTON1, each with three numbers.
const char DEFAULT_FILE[] = "[KEYBOARD]\r\n"
                            "KEY_UP = 273 264 0\r\n"
                            "KEY_LEFT = 276 260 0\r\n"
                            "KEY_DOWN = 274 258 0\r\n"
                            "KEY_RIGHT = 275 262 0\r\n"
                            "KEY_START1 = 49 0 0\r\n"
                            "KEY_START2 = 50 0 0\r\n"
                            "KEY_BUTTON1 = 32 306 0\r\n"
                            "KEY_BUTTON2 = 308 0 0\r\n"
                            "KEY_BUTTON3 = 304 0 0\r\n"
                            "KEY_COIN1 = 53 99 0\r\n"
                            "KEY_COIN2 = 54 0 0\r\n"
                            "KEY_SKILL1 = 267 0 0\r\n"
                            "KEY_SKILL2 = 268 0 0\r\n"
                            "KEY_SKILL3 = 269 0 0\r\n"
                            "KEY_SERVICE = 57 0 0\r\n"
                            "KEY_TEST = 283 0 0\r\n"
                            "KEY_RESET = 284 0 0\r\n"
                            "KEY_SCREENSHOT = 293 0 0\r\n"
                            "KEY_QUIT = 27 113 0\r\n"
                            "KEY_PAUSE = 112 0 0\r\n"
                            "KEY_TILT = 116 0 0\r\n"
                            "END\r\n";

TEST(OmbInputIni, DefaultBindingsByteForByte)
{
    game_vars gv;
    EXPECT_EQ(DEFAULT_FILE, format_omb_input_ini(gv));
}

TEST(OmbInputIni, ChangedBindingsAndButtonsAreWritten)
{
    game_vars gv;
    // set_input's first argument picks one of the three numbers on the line. Slots 0 and 1 of
    // KEY_UP are cleared and slot 2 of KEY_BUTTON1 is set to 3, giving "0 0 0" and "32 306 3".
    gv.inputs[0].set_input(0, 0);
    gv.inputs[0].set_input(1, 0);
    gv.inputs[6].set_input(2, 3);
    std::string text = format_omb_input_ini(gv);
    EXPECT_NE(std::string::npos, text.find("\r\nKEY_UP = 0 0 0\r\n"));
    EXPECT_NE(std::string::npos, text.find("\r\nKEY_BUTTON1 = 32 306 3\r\n"));
}

TEST(OmbInputIni, WrittenFileReplacesTheOldOne)
{
    testutil::scratch_dir dir;
    std::string path = dir.file("ombinput.ini");
    // The 5000-byte filler is longer than the new text, so the exact match also shows that no tail
    // of the old content is left behind.
    testutil::write_file(path, std::string(5000, 'x'));
    game_vars gv;
    ASSERT_TRUE(write_omb_input_ini(path, gv));
    EXPECT_EQ(DEFAULT_FILE, testutil::read_file(path));
    EXPECT_FALSE(write_omb_input_ini(dir.file("no/such/dir/ombinput.ini"), gv));
}
} // namespace

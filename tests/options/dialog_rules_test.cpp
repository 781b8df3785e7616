/*
 * Checks the pure rules behind the options dialogs using tables of inputs and expected outputs.
 * The rules cover which page opens first, how quotes leave a command line, which player a selected
 * disc uses, which laserdisc sections appear and which warning blocks OK. None of these calls
 * needs a window. Each case is a direct function call, and its input is streamed into the failure
 * message so a failing row names itself.
 */
#include "options/dialog_rules.h"

#include <gtest/gtest.h>

TEST(DialogRules, OpeningPage)
{
    // Negative pages, including the smallest int, and pages of 5 and up all open page 0, while 3
    // and 4 open as given.
    const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {3, 3}, {4, 4}, {5, 0}, {7, 0}, {-2147483647 - 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, initial_config_page(c.first)) << c.first;
}

TEST(DialogRules, CustomCommandLineLosesItsDoubleQuotes)
{
    // Starts true so the first case proves the flag is reset to false when no quote is found, not
    // only set when one is.
    bool removed = true;
    EXPECT_EQ("-x 1 -y 2", strip_double_quotes("-x 1 -y 2", removed));
    EXPECT_FALSE(removed);
    EXPECT_EQ("-framefile my disc.txt -z", strip_double_quotes("-framefile \"my disc.txt\" -z", removed));
    EXPECT_TRUE(removed);
    // A pair of quotes with nothing between them yields an empty string but still reports that
    // quotes were removed.
    EXPECT_EQ("", strip_double_quotes("\"\"", removed));
    EXPECT_TRUE(removed);
    EXPECT_EQ("it's", strip_double_quotes("it's", removed)) << "single quotes stay";
    EXPECT_FALSE(removed);
}

TEST(DialogRules, PlayerOfTheSelectedDisc)
{
    the_vars vars;
    vars.discs.resize(3);
    vars.discs[0].ldp_type = LDP_SERIAL;
    vars.discs[1].ldp_type = LDP_VIRTUAL;
    vars.discs[2].ldp_type = 9; // from a hand-edited preferences file
    // Four entries of dialog state, each pointing at a disc by index; entry 2 points at no disc
    // with -1.
    std::vector<dyn_disc_vars> discs(4);
    discs[0].disc_idx = 1;
    discs[1].disc_idx = 0;
    discs[2].disc_idx = -1;
    discs[3].disc_idx = 2;
    EXPECT_EQ(LDP_VIRTUAL, selected_player_type(discs, 0, vars));
    EXPECT_EQ(LDP_SERIAL, selected_player_type(discs, 1, vars));
    // A disc index of -1 yields -1, as do a selection past the end (4), a negative selection and
    // an empty list, while the unknown type 9 above passes through unchanged.
    EXPECT_EQ(-1, selected_player_type(discs, 2, vars));
    EXPECT_EQ(9, selected_player_type(discs, 3, vars));
    EXPECT_EQ(-1, selected_player_type(discs, 4, vars));
    EXPECT_EQ(-1, selected_player_type(discs, -1, vars));
    EXPECT_EQ(-1, selected_player_type({}, 0, vars));
    // Only the virtual player enables its options; serial, none, -1 and the unknown 9 do not.
    EXPECT_TRUE(virtual_player_options_enabled(LDP_VIRTUAL));
    for (int p : {int(LDP_SERIAL), int(LDP_NONE), -1, 9})
        EXPECT_FALSE(virtual_player_options_enabled(p)) << p;
}

TEST(DialogRules, LaserdiscSections)
{
    struct visibility_case
    {
        int player;
        bool manual;
        bool known;
        const char* shown; // n(o player) v(irtual) a(utomatic) m(anual) s(erial)
    };
    // The virtual player shows its automatic part only when the disc is known and download is not
    // manual; manual adds m whether or not the disc is known; serial and none show one section
    // each, and unknown types show nothing.
    const visibility_case cases[] = {
        {LDP_VIRTUAL, false, true, "va"},
        {LDP_VIRTUAL, true, true, "vm"},
        {LDP_VIRTUAL, false, false, "v"},
        {LDP_VIRTUAL, true, false, "vm"},
        {LDP_SERIAL, true, true, "s"},
        {LDP_NONE, false, true, "n"},
        {-1, false, true, ""},
        {7, true, true, ""},
    };
    for (const visibility_case& c : cases)
    {
        laser_sections s = laser_visibility(c.player, c.manual, c.known);
        // Builds the letters in a fixed order so each case compares as one string.
        std::string got = std::string(s.no_player ? "n" : "") + (s.virtual_player ? "v" : "") +
                          (s.automatic ? "a" : "") + (s.manual ? "m" : "") + (s.serial ? "s" : "");
        EXPECT_EQ(c.shown, got) << c.player << " manual " << c.manual << " known " << c.known;
    }
}

TEST(DialogRules, LaserdiscValidation)
{
    struct validation_case
    {
        int player;
        bool manual;
        const char* framefile;
        bool offered;
        laser_warning expected;
    };
    // Unknown players warn about the player whatever else is set; a manual virtual setup warns
    // only without a framefile; an automatic virtual setup warns only when the disc is not
    // offered; serial and none pass with empty fields.
    const validation_case cases[] = {
        {LDP_SERIAL, true, "", false, LASER_VALID},          {LDP_NONE, false, "", false, LASER_VALID},
        {-1, false, "x.txt", true, LASER_WARN_PLAYER},       {3, true, "x.txt", true, LASER_WARN_PLAYER},
        {LDP_VIRTUAL, true, "", true, LASER_WARN_FRAMEFILE}, {LDP_VIRTUAL, true, "x.txt", false, LASER_VALID},
        {LDP_VIRTUAL, false, "", true, LASER_VALID},         {LDP_VIRTUAL, false, "x.txt", false, LASER_WARN_DOWNLOAD},
    };
    for (const validation_case& c : cases)
        EXPECT_EQ(c.expected, validate_laser_setup(c.player, c.manual, c.framefile, c.offered))
            << c.player << " manual " << c.manual << " '" << c.framefile << "' offered " << c.offered;
}

/*
 * Checks how a grabbed key or button is written into the table of control bindings, where each row
 * has a primary key slot, a secondary key slot and a button slot. Each parameterised case starts
 * from the default table, with button 3 also bound to Coin 1, and binds one input. Rows listed in
 * the case must then match their new text, and all other rows must match the starting table.
 * Further tests cover one key held in both slots of a row, and loading, clearing, storing and
 * resetting bindings through game_vars.
 */
#include "options/input_binding.h"

#include <gtest/gtest.h>

namespace
{
// Row positions for the controls these cases touch; rows not named here are still compared by the
// loop in every case.
enum row_index
{
    UP = 0,
    LEFT = 1,
    DOWN = 2,
    BUTTON1 = 6,
    COIN1 = 9,
    QUIT = 18,
    PAUSE = 19,
};

// A row as "primary,secondary,button" by names, "-" for an empty slot.
std::string shown(const input_table& t, unsigned row)
{
    std::string out;
    for (unsigned s = 0; s < 3; ++s)
    {
        if (s)
            out += ",";
        // An empty slot is recognised by a zero code alone, whatever its name holds.
        out += t[row][s].code ? t[row][s].name + "=" + std::to_string(t[row][s].code) : "-";
    }
    return out;
}

struct bind_case
{
    const char* what;
    unsigned row;
    unsigned keysym;
    unsigned button;
    const char* name;
    // Rows expected to change, with their look afterwards; every other row
    // must stay as it was.
    std::vector<std::pair<unsigned, std::string>> changed;
};

class BindGrabbed : public ::testing::TestWithParam<bind_case>
{
};

TEST_P(BindGrabbed, ChangesOnlyTheRowsItShould)
{
    const bind_case& c = GetParam();
    // Kept unchanged as the reference that every row not listed in the case must still equal.
    input_table before = default_bindings();
    // A button already bound elsewhere, to see it move.
    before[COIN1][BUTTON_SLOT] = {3, "button 3"};
    input_table table = before;
    bind_grabbed(table, c.row, c.keysym, c.button, c.name);
    for (unsigned r = 0; r < INPUT_COUNT; ++r)
    {
        // Finds row r among the case's expected changes; the first match wins.
        auto it = std::find_if(c.changed.begin(), c.changed.end(), [r](const auto& p) { return p.first == r; });
        if (it != c.changed.end())
            EXPECT_EQ(it->second, shown(table, r)) << "row " << r;
        else
            EXPECT_EQ(shown(before, r), shown(table, r)) << "row " << r << " should not change";
    }
}

// Traced on the first case: q was Quit's secondary, so binding q to Pause removes it from Quit and
// leaves escape alone, while Pause's old primary p moves down to secondary. Test names come from
// the index, so the what strings only document each case.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindGrabbed,
    ::testing::Values(bind_case{"q to Pause leaves Quit its escape",
                                PAUSE,
                                113,
                                0,
                                "q",
                                {{QUIT, "escape=27,-,-"}, {PAUSE, "q=113,p=112,-"}}},
                      bind_case{"up to Down: Up keeps its former secondary as primary",
                                DOWN,
                                273,
                                0,
                                "up",
                                {{UP, "[8]=264,-,-"}, {DOWN, "up=273,down=274,-"}}},
                      bind_case{"the row's own primary again changes nothing", UP, 273, 0, "up", {}},
                      bind_case{"the row's own secondary swaps the two", UP, 264, 0, "[8]", {{UP, "[8]=264,up=273,-"}}},
                      bind_case{"a new key pushes the primary down and drops the secondary",
                                LEFT,
                                120,
                                0,
                                "x",
                                {{LEFT, "x=120,left=276,-"}}},
                      bind_case{"a secondary key taken from another row",
                                UP,
                                306,
                                0,
                                "left ctrl",
                                {{BUTTON1, "space=32,-,-"}, {UP, "left ctrl=306,up=273,-"}}},
                      bind_case{"a button goes to slot 2 and leaves the keys",
                                QUIT,
                                0,
                                5,
                                "button 5",
                                {{QUIT, "escape=27,q=113,button 5=5"}}},
                      bind_case{"a button bound elsewhere moves",
                                UP,
                                0,
                                3,
                                "button 3",
                                {{COIN1, "5=53,c=99,-"}, {UP, "up=273,[8]=264,button 3=3"}}},
                      bind_case{"nothing pressed changes nothing", UP, 0, 0, "", {}},
                      bind_case{"a row out of range changes nothing", INPUT_COUNT, 113, 0, "q", {}}),
    [](const ::testing::TestParamInfo<bind_case>& info) { return "case" + std::to_string(info.index); });

TEST(Bindings, AKeyHeldTwiceByOneRowLeavesItWhole)
{
    // A hand-edited preferences file can bind one key to both slots.
    input_table table = default_bindings();
    // Both key slots of Pause hold q, so taking q for Quit must clear both slots, not only the
    // first match.
    table[PAUSE][0] = {113, "q"};
    table[PAUSE][1] = {113, "q"};
    bind_grabbed(table, QUIT, 113, 0, "q");
    EXPECT_EQ("-,-,-", shown(table, PAUSE));
    // Quit already had q as its secondary, so the two swap, as in the row's own secondary case.
    EXPECT_EQ("q=113,escape=27,-", shown(table, QUIT));
}

TEST(Bindings, LoadStoreClearAndDefaults)
{
    game_vars gv;
    // Slot 2 is the button slot; loading keeps the default keys in slots 0 and 1 and adds this
    // button beside them.
    gv.inputs[LEFT].set_input(2, 4);
    gv.inputs[LEFT].set_name(2, "button 4");
    input_table table = load_bindings(gv);
    EXPECT_EQ("left=276,[4]=260,button 4=4", shown(table, LEFT));
    // Row 4 was not touched and loads its default key.
    EXPECT_EQ("1=49,-,-", shown(table, 4));

    clear_bindings_row(table, LEFT);
    clear_bindings_row(table, INPUT_COUNT); // ignored
    EXPECT_EQ("-,-,-", shown(table, LEFT));
    // Storing writes codes and names back, so the cleared row becomes code 0 and empty names;
    // titles and ids stay as game_vars set them.
    store_bindings(table, gv);
    EXPECT_EQ(0u, gv.inputs[LEFT].get_input(0));
    EXPECT_EQ("", gv.inputs[LEFT].get_name(2));
    EXPECT_EQ("Left", gv.inputs[LEFT].get_title()) << "titles and ids are not the copy's";
    EXPECT_EQ("KEY_LEFT", gv.inputs[LEFT].get_id());

    // Loading from fresh game_vars gives exactly the default table, so both start from the same
    // bindings.
    EXPECT_EQ(load_bindings(game_vars()), default_bindings());
    EXPECT_EQ("escape=27,q=113,-", shown(default_bindings(), QUIT));
}
} // namespace

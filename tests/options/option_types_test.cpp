/*
 * Unit tests for the option value types: a choice holding an index into a label table plus extra
 * labels, a choice whose rows map to command-line words, the two boolean choices that differ in
 * which label sits at index 0, and an input mapping with three slots. Each test drives an object
 * through its setters and checks what the getters then report, including that a refused index does
 * not keep the old one but falls back to index 0.
 */
#include "options/option_types.h"

#include <gtest/gtest.h>

namespace
{
const char* const THREE[] = {"zero", "one", "two"};
// One row per label in THREE: row 0 starts with a null word, so index 0 yields no words, and row 2
// fills all five slots.
const structCmds THREE_CMDS[] = {{{nullptr}}, {{"-a"}}, {{"-b", "1", "-c", "2", "-d"}}};
} // namespace

TEST(AutoChoice, SetIndexAcceptsOnlyFixedLabels)
{
    auto_choice choice;
    EXPECT_EQ(choice.get_index(), 0u);
    EXPECT_FALSE(choice.set_index(0)) << "no labels yet";
    choice.set_choices(THREE, 3);
    EXPECT_TRUE(choice.set_index(2));
    EXPECT_EQ(choice.get_index(), 2u);
    EXPECT_FALSE(choice.set_index(3));
    // The refused 3 does not leave the previous 2 in place; get_index reads 0 afterwards.
    EXPECT_EQ(choice.get_index(), 0u) << "a refused index selects the default";
    EXPECT_TRUE(choice.set_index(1));
    // ~0u is the largest unsigned value and must be refused like any other index past the last
    // label.
    EXPECT_FALSE(choice.set_index(~0u));
    EXPECT_EQ(choice.get_index(), 0u);
}

TEST(AutoChoice, LabelsFixedThenExtra)
{
    auto_choice choice;
    choice.set_name("Name");
    choice.set_choices(THREE, 3);
    choice.add_choice("extra");
    EXPECT_EQ(choice.get_name(), "Name");
    EXPECT_EQ(choice.get_labels(), (std::vector<std::string>{"zero", "one", "two", "extra"}));
    const char* const* labels = nullptr;
    int n = 0;
    choice.get_choices(&labels, &n);
    // get_choices hands back the very pointer given to set_choices, and its count of 3 leaves out
    // the label added by add_choice, which only get_labels includes.
    EXPECT_EQ(labels, THREE);
    EXPECT_EQ(n, 3);
    choice.clear_choices();
    choice.get_choices(&labels, &n);
    EXPECT_EQ(labels, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(choice.get_labels().empty());
}

TEST(AutoChoiceCmd, WordsOfTheSelectedRow)
{
    auto_choice_cmd option;
    EXPECT_TRUE(option.get_cmd_words().empty()) << "no table";
    option.set_choices(THREE, 3);
    option.set_cmds(THREE_CMDS);
    // Index 0 is still selected, and row 0's null first word gives an empty list.
    EXPECT_TRUE(option.get_cmd_words().empty());
    EXPECT_EQ(option.get_cmd().cmds[0], nullptr);
    option.set_index(1);
    EXPECT_EQ(option.get_cmd_words(), (std::vector<std::string>{"-a"}));
    option.set_index(2);
    EXPECT_EQ(option.get_cmd_words(), (std::vector<std::string>{"-b", "1", "-c", "2", "-d"})) << "five slots at most";
}

TEST(AutoBool, BothKinds)
{
    auto_disabled off;
    EXPECT_FALSE(off.get_enabled());
    EXPECT_EQ(off.get_index(), 0u);
    // auto_disabled has "Disabled" at index 0 and "Enabled" at 1; auto_enabled below has the
    // reverse order, so set_enabled moves the two types' indexes in opposite directions.
    EXPECT_EQ(off.get_labels()[off.get_index()], "Disabled");
    off.set_enabled(true);
    EXPECT_TRUE(off.get_enabled());
    EXPECT_EQ(off.get_index(), 1u);
    EXPECT_EQ(off.get_labels()[off.get_index()], "Enabled");

    auto_enabled on;
    EXPECT_TRUE(on.get_enabled());
    EXPECT_EQ(on.get_index(), 0u);
    EXPECT_EQ(on.get_labels()[on.get_index()], "Enabled");
    on.set_enabled(false);
    EXPECT_EQ(on.get_index(), 1u);
    EXPECT_EQ(on.get_labels()[on.get_index()], "Disabled");

    // Through the base, as the dialogs use them.
    auto_bool& base = on;
    base.set_enabled(true);
    EXPECT_TRUE(on.get_enabled());
    // Two labels make 2 out of range; the refusal resets to index 0, which for auto_enabled reads
    // as enabled.
    EXPECT_FALSE(on.set_index(2));
    EXPECT_TRUE(on.get_enabled()) << "a refused index falls back to the default, on";
}

TEST(CfgInputMap, SlotsAboveTwoAreIgnored)
{
    cfg_input_map input;
    input.set_title("Up");
    input.set_id("KEY_UP");
    input.set_input(2, 7);
    input.set_name(2, "joy 7");
    input.set_input(3, 9);
    input.set_name(3, "nope");
    EXPECT_EQ(input.get_title(), "Up");
    EXPECT_EQ(input.get_id(), "KEY_UP");
    EXPECT_EQ(input.get_input(2), 7u);
    EXPECT_EQ(input.get_name(2), "joy 7");
    // Slot 3 is past the three slots 0 to 2: both setters ignored it, and the getters give 0 and
    // an empty name.
    EXPECT_EQ(input.get_input(3), 0u);
    EXPECT_EQ(input.get_name(3), "");
    // Slot 0 was never set and still reads 0.
    EXPECT_EQ(input.get_input(0), 0u);
}

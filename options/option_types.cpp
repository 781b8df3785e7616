/*
 * Keeps the toolkit-free state of the option types: a label list with its selected index, an
 * optional command row per index, the two on/off variants and three-slot input bindings.
 * Out-of-range input is turned away instead of stored: set_index falls back to 0, and the binding
 * setters ignore slots above 2 while their getters return "" or 0.
 */
#include "options/option_types.h"

namespace
{
// Index 0 is the default state, so auto_enabled starts on and auto_disabled starts off.
const char* const ENABLED_LABELS[] = {"Enabled", "Disabled"};
const char* const DISABLED_LABELS[] = {"Disabled", "Enabled"};
// An all-null row, so get_cmd_words gives no words when no table is set.
const structCmds NO_CMDS = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
} // namespace

void auto_choice::set_choices(const char* const* new_labels, int n)
{
    labels = new_labels;
    count = n;
}

void auto_choice::get_choices(const char* const** out_labels, int* out_n) const
{
    *out_labels = labels;
    *out_n = count;
}

std::vector<std::string> auto_choice::get_labels() const
{
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i)
    {
        all.push_back(labels[i]);
    }
    // Extra labels follow the fixed ones, but set_index counts only the fixed ones, so it refuses
    // an index that points at an extra label.
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

void auto_choice::clear_choices()
{
    count = 0;
    labels = nullptr;
    extra.clear();
}

bool auto_choice::set_index(unsigned int i)
{
    if (i < static_cast<unsigned int>(count))
    {
        index = i;
        return true;
    }
    index = 0;
    return false;
}

const structCmds& auto_choice_cmd::get_cmd() const
{
    return cmds ? cmds[get_index()] : NO_CMDS;
}

std::vector<std::string> auto_choice_cmd::get_cmd_words() const
{
    std::vector<std::string> words;
    const structCmds& row = get_cmd();
    for (const char* word : row.cmds)
    {
        if (!word)
        {
            break;
        }
        words.push_back(word);
    }
    return words;
}

auto_enabled::auto_enabled()
{
    set_choices(ENABLED_LABELS, 2);
}

auto_disabled::auto_disabled()
{
    set_choices(DISABLED_LABELS, 2);
}

void cfg_input_map::set_name(unsigned int slot, const std::string& text)
{
    if (slot < 3)
    {
        names[slot] = text;
    }
}

std::string cfg_input_map::get_name(unsigned int slot) const
{
    return slot < 3 ? names[slot] : std::string();
}

void cfg_input_map::set_input(unsigned int slot, unsigned int code)
{
    if (slot < 3)
    {
        inputs[slot] = code;
    }
}

unsigned int cfg_input_map::get_input(unsigned int slot) const
{
    return slot < 3 ? inputs[slot] : 0;
}

#include "options/input_binding.h"

input_table load_bindings(const game_vars& gv)
{
    input_table table;
    for (unsigned int r = 0; r < INPUT_COUNT; ++r)
    {
        for (unsigned int s = 0; s < 3; ++s)
            table[r][s] = {gv.inputs[r].get_input(s), gv.inputs[r].get_name(s)};
    }
    return table;
}

void store_bindings(const input_table& table, game_vars& gv)
{
    for (unsigned int r = 0; r < INPUT_COUNT; ++r)
    {
        for (unsigned int s = 0; s < 3; ++s)
        {
            gv.inputs[r].set_input(s, table[r][s].code);
            gv.inputs[r].set_name(s, table[r][s].name);
        }
    }
}

input_table default_bindings()
{
    return load_bindings(game_vars());
}

namespace
{
// Takes key out of both keyboard slots of row; when the primary goes, the
// secondary moves up. A row that holds the same key twice (possible in a
// hand-edited preferences file) loses it from both slots.
void unbind_key(input_row& row, unsigned int key)
{
    while (row[0].code == key)
    {
        row[0] = row[1];
        row[1] = input_slot();
    }
    if (row[1].code == key)
        row[1] = input_slot();
}
} // namespace

bool bind_grabbed(input_table& table, unsigned int row, unsigned int keysym, unsigned int button,
                  const std::string& name)
{
    if (row >= INPUT_COUNT)
        return false;
    if (keysym != 0)
    {
        for (input_row& r : table)
            unbind_key(r, keysym);
        table[row][1] = table[row][0];
        table[row][0] = {keysym, name};
        return true;
    }
    if (button != 0)
    {
        for (input_row& r : table)
        {
            if (r[BUTTON_SLOT].code == button)
                r[BUTTON_SLOT] = input_slot();
        }
        table[row][BUTTON_SLOT] = {button, name};
        return true;
    }
    return false;
}

void clear_bindings_row(input_table& table, unsigned int row)
{
    if (row < INPUT_COUNT)
        table[row] = input_row();
}

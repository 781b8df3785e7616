// The Input page's working copy of a game's bindings and the rules for
// changing it. Each of the 21 inputs has two keyboard slots and one joystick
// button slot; a key or button is bound to one input at a time, the newest
// key of an input is its primary one, and the model changes only when the
// dialog applies the copy.
#pragma once

#include "options/the_vars.h"

#include <array>
#include <string>

struct input_slot
{
    unsigned int code = 0; // 0: unbound
    std::string name;      // "" when unbound

    bool operator==(const input_slot& o) const { return code == o.code && name == o.name; }
};

const unsigned int KEY_SLOTS = 2;   // slots 0 and 1 hold keys
const unsigned int BUTTON_SLOT = 2; // slot 2 holds a joystick button

using input_row = std::array<input_slot, 3>;
using input_table = std::array<input_row, INPUT_COUNT>;

input_table load_bindings(const game_vars& gv);
// Codes and names only; titles and ids are the game's own.
void store_bindings(const input_table& table, game_vars& gv);
// The default bindings of a new game.
input_table default_bindings();

// Binds what the grabber reported to row. A key leaves every other place it
// was bound (the slot behind it moves up), then becomes row's primary key
// with the previous primary as secondary; the old secondary is dropped. A
// button (keysym 0) leaves every other row and goes into row's button slot.
// Nothing changes when both are 0 or row is out of range. True when a
// binding was made.
bool bind_grabbed(input_table& table, unsigned int row, unsigned int keysym, unsigned int button,
                  const std::string& name);

// Unbinds all three slots of row.
void clear_bindings_row(input_table& table, unsigned int row);

// The emulator's input file "ombinput.ini": which key codes and joystick
// button each of the game's inputs answers to. Rewritten before every start
// so it always belongs to the game being started.
#pragma once

#include <string>

struct game_vars;

extern const char* const OMB_INPUT_INI;

// "[KEYBOARD]", one "<id> = <key> <key> <button>" line per input, "END";
// every line ends with CR LF.
std::string format_omb_input_ini(const game_vars& gv);

// Creates or truncates the file; false when it cannot be written whole.
bool write_omb_input_ini(const std::string& path, const game_vars& gv);

// The emulator's command line, built from the selected game version, its
// disc, the option model and the catalogue. Pure: the main window gathers the
// selection and shows what this returns; nothing here touches a window or a
// file, so every rule about word order is tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cfg_main;
struct cfg_gamever;
struct cfg_gamecfg;
struct cfg_bank_set;
struct ctrl_version;
struct game_vars;
struct disc_vars;
struct conf_vars;
struct dyn_disc_vars;

// The selection a start is made from. Pointers marked optional may be null.
struct launch_selection
{
    const cfg_main* catalogue = nullptr;
    const cfg_gamever* version = nullptr;
    const cfg_gamecfg* gamecfg = nullptr; // optional: the version's option set
    const conf_vars* confvars = nullptr;  // optional: the choices made in that set
    const game_vars* game = nullptr;
    const dyn_disc_vars* disc = nullptr; // the chosen entry of the disc list
    const disc_vars* disc_settings = nullptr;
    const ctrl_version* disc_version = nullptr; // optional: needed only with auto-download
    std::string home_dir;
};

// The whole argument vector, "./ombrix" first. False with err set when the
// selection cannot make a command line (a serial player or laserdisc kind
// that does not exist, a missing control-file version under auto-download).
bool build_launch_cmdline(const launch_selection& sel, std::vector<std::string>& out, std::string& err);

// bytes[bank] = val, growing bytes with zero bytes as needed.
void set_bank(std::vector<uint8_t>& bytes, const cfg_bank_set& set);

// "-bank", the bank number, and eight characters "0"/"1" from bit 7 down, for
// every bank from 0 up, including those never named in between.
void append_bank_words(const std::vector<uint8_t>& bytes, std::vector<std::string>& out);

// Every word passed through escape_arg and followed by one space: what the
// command-line dialog shows.
std::string cmdline_display_text(const std::vector<std::string>& words);

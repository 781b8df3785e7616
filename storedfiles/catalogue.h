// The game catalogue config.xml: the games with their versions, drivers and
// arguments, the laserdiscs and their pressings, the game-specific option
// lists and DIP switches, and the serial laserdisc players. Read once at
// start-up with expat's event interface (no tree); never written back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class user_report;

struct cfg_bank_set
{
    std::string bank; // decimal bank number
    std::string val;  // decimal byte value
};

struct cfg_gamever
{
    std::string name;
    std::string id;
    std::string driver; // the emulator's game driver
    std::string cfg;    // name of the cfg_gamecfg holding its option lists
    std::string disc;   // id of the disc listed first for it
    std::vector<std::string> args;
    std::vector<cfg_bank_set> sets;
};

struct cfg_game
{
    std::string name;
    std::string id; // key of the game in the preferences
    std::string image;
    std::vector<cfg_gamever> versions;
};

struct cfg_discver
{
    std::string id; // equals the id of the game versions it serves
    std::vector<std::string> args;
};

struct cfg_disc
{
    std::string name;
    std::string id;   // key of the disc in the preferences
    std::string type; // unique; the control file names the disc by it
    std::vector<cfg_discver> versions;
};

struct cfg_or
{
    std::string bank;
    std::string val;
};

struct cfg_listitem
{
    std::string name;
    std::string id; // stored in the preferences
    std::vector<cfg_or> ors;
    std::vector<std::string> args;
};

struct cfg_listbox
{
    std::string title;
    std::string id;
    std::string tooltip;
    std::vector<cfg_listitem> items;
};

struct cfg_gamecfg
{
    std::string name;
    std::string label;
    std::vector<cfg_bank_set> sets;
    std::vector<cfg_listbox> listboxes;
};

struct cfg_serial_ldp
{
    std::string name;
    std::string driver;
};

struct cfg_main
{
    std::string name;
    std::vector<cfg_game> games;
    std::vector<cfg_gamecfg> gamecfgs;
    std::vector<cfg_disc> discs;
    std::vector<cfg_serial_ldp> serial_ldps;
};

// The catalogue of this process.
extern cfg_main g_config_xml;

// Replaces out with the catalogue held in data. Content problems (duplicate
// disc type, list item without ID, argument with a space, bank value 0) go
// to report, which may be null, and do not fail the parse. On an XML error
// the result is false, err holds the reason and out is left empty.
bool parse_cfg_file(const char* data, size_t length, cfg_main& out, user_report* report, std::string& err);

// Empties the catalogue.
void init_cfg(cfg_main& cfg);

// The first option set called name (exact comparison), or null.
const cfg_gamecfg* find_gamecfg(const cfg_main& cfg, const std::string& name);

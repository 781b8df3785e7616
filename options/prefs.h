// The preferences file: the user's state between runs (the options of every
// game and disc, chosen versions and discs, list-box choices, BitTorrent
// settings, managed torrents, completed files, HTTP last-modified texts).
// Records are matched by catalogue and control-file IDs, never by position,
// so a catalogue that gained or reordered entries still matches.
#pragma once

#include "options/the_vars.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct cfg_main;
struct ctrl_main;
struct xml_element;
class user_report;

// The root element's name: files of another layout are refused as a whole.
#define PREFS_VERSION "prefs_ver_30.1.2"
// The file's name inside the loader's home directory.
extern const char* const PREFS_PATH;

class prefs
{
public:
    // report receives the problems that do not stop reading (may be null).
    prefs(the_vars* vars, const cfg_main* cfg, const ctrl_main* ctrl, user_report* report = nullptr);

    void set_report(user_report* report) { m_report = report; }

    // Applies a whole file to the bound model. Whatever was applied before
    // a failure stays applied; attributes that are absent leave defaults.
    bool parse(const char* data, size_t length, std::string& err);

    // Turns the download versions the file named into indexes of the bound
    // control file's versions: at start-up the control file is loaded after
    // the preferences. Ids the control file lacks change nothing.
    void apply_download_versions();

    // The whole file for the bound model.
    std::string build_text() const;
    // Replaces the file at path without ever losing the previous one: on
    // false the old file is untouched.
    bool save(const std::string& path) const;
    bool save(const std::string& path, std::string& err) const;

    bool do_section(const std::string& path, const xml_element& element, std::string& err);

    // The attribute text `name="value" ` of each value kind; empty for an
    // option at its default.
    static std::string attr(const char* name, const std::string& value);
    static std::string attr(const char* name, const char* value) { return attr(name, std::string(value)); }
    static std::string attr(const char* name, bool flag);
    static std::string attr(const char* name, uint32_t number);
    static std::string attr(const char* name, uint64_t number);
    static std::string attr(const char* name, const auto_choice& choice);
    static std::string attr(const char* name, const auto_enabled& option);
    static std::string attr(const char* name, const auto_disabled& option);

private:
    bool apply(const std::string& path, const std::string& key, const std::string& value, std::string& err);
    bool apply_itemselected(const std::string& text, std::string& err);
    game_vars* current_game();
    disc_vars* current_disc();
    void apply_download_version(size_t disc);

    the_vars* vars;
    const cfg_main* cfg;
    const ctrl_main* ctrl;
    user_report* m_report;
    unsigned int cur_game = 0;
    unsigned int cur_disc = 0;
    unsigned int cur_ver = 0;
    std::string cur_cfg;
    int cur_switch = -1;
    std::string cur_url; // of the last http_last_modified that named one
};

// Bound to g_the_vars, g_config_xml and g_control_xml.
extern prefs g_prefs;

// The option model: everything the user can choose, in one process-wide
// structure. Loader-wide settings and the torrents the loader runs, plus one
// record per catalogue game, disc and option set, in catalogue order. The
// preferences save and restore it, the dialogs edit it, and the launch turns
// it into the emulator's command line. Option fields are named after their
// attributes in the preferences file.
#pragma once

#include "options/option_types.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct cfg_main;

const unsigned int INPUT_COUNT = 21;

// The options of one catalogue game.
struct game_vars
{
    // Every option labelled and at its default, inputs at the default
    // bindings; ver_to_disc is left empty for the caller to size.
    game_vars();

    auto_choice_cmd adv_latency;
    auto_choice_cmd adv_seek_delay;
    auto_enabled adv_serversend;        // off adds -noserversend
    auto_enabled adv_crc;               // off adds -nocrc
    auto_disabled adv_display_cmd_line; // show the command line before a start
    std::string adv_custom_cmd_line;    // extra words for the command line
    auto_choice_cmd sound_idx;
    auto_choice_cmd sndbuf_idx;
    auto_choice_cmd volume_vldp_idx;
    auto_choice_cmd volume_nonvldp_idx;
    int selected_ver = 0; // index into the catalogue game's versions
    // Per catalogue version: the chosen position in that version's disc
    // list (see build_disc_list); 0 is the disc the catalogue names.
    std::vector<int> ver_to_disc;
    auto_disabled blank_skips;
    auto_enabled blank_searches;
    auto_disabled blend;
    auto_disabled fullscreen;
    auto_choice_cmd hwaccel_idx;
    auto_choice_cmd rotate_idx; // used only with OpenGL (hwaccel_idx 1)
    auto_disabled scanlines;
    auto_disabled ignore_aspect;
    auto_choice_cmd scrnsize_idx;
    auto_disabled precache;
    cfg_input_map inputs[INPUT_COUNT];
};

enum
{
    LDP_VIRTUAL = 0, // the emulator plays video and audio files
    LDP_SERIAL = 1,  // a real player on a serial port
    LDP_NONE = 2     // no video, for testing
};

// The settings of one catalogue disc, shared by every game that uses it.
struct disc_vars
{
    int ldp_type = LDP_VIRTUAL;
    int SLdpTypeIdx = 0; // index into the catalogue's serial players
    int port = 0;        // serial port 0-7
    int LdpBaudIdx = 0;  // 0 = 9600, 1 = 4800
    bool autodownload = true;
    std::string framefile; // for files installed by hand
    std::string altaudio;  // suffix, for files installed by hand
    int download_ver = 0;  // index into the control file's versions of the disc
    std::string type;      // the catalogue disc's type
    // The id of the download version the preferences named. The control file
    // that turns it into download_ver arrives after the preferences, and a
    // run without one writes it back unchanged.
    std::string download_ver_id;
};

// The list-box choices of one catalogue option set.
struct conf_vars
{
    std::string name;
    std::vector<unsigned int> itemselected; // per list box, the chosen item
};

// One entry of the disc list of a game version; derived, never saved.
struct dyn_disc_vars
{
    std::string name;              // the catalogue disc's
    std::string type;              // the catalogue disc's
    std::string id;                // the catalogue disc's
    int disc_idx = -1;             // index into the_vars::discs of the disc of that type
    std::vector<std::string> args; // of the matching disc version
};

// One torrent the loader runs.
struct bt_vars
{
    bool active = false;
    bool managed = false; // from the control file: the loader replaces it itself
    std::string filename; // the .torrent file
    std::string savedir;
    std::string infohash; // 20 raw bytes, empty until first opened
    uint64_t ul_bytes = 0;
    uint64_t dl_bytes = 0;
    bool outdated = false; // no longer matches the control file; not saved
};

// A file a torrent completed, remembered so it need not be hashed again.
struct bt_completed
{
    std::string filename;
    uint64_t timestamp = 0; // modification time, seconds since 1970
    std::string md5;        // 32 hex digits or ""
    std::string length;     // decimal
};

struct the_vars
{
    // Loader-wide options labelled and at their defaults; no per-catalogue
    // records (build_the_vars adds them).
    the_vars();

    int selected_game = -1;
    std::vector<game_vars> games; // one per catalogue game
    std::vector<disc_vars> discs; // one per catalogue disc
    std::vector<conf_vars> confs; // one per catalogue option set
    int tab = -1;                 // page of the game options dialog shown last
    int ul_bytes_per_s = 0;       // 0 = no cap
    int dl_bytes_per_s = 0;
    auto_enabled leech_resistance;
    auto_enabled use_bt_verify;
    auto_enabled use_torrent;
    auto_choice piece_pri_idx; // 0 rarest first, 1 required first
    // Which handshake peer connections begin with: 0 plain first ("Allow"),
    // 1 encrypted first ("Prefer"), 2 encrypted only ("Require").
    auto_choice encryption;
    int max_peers = 50;
    int bt_listen_port = 0; // 0 = the engine's default range
    std::vector<bt_vars> torrents;
    std::vector<bt_completed> completed;
    auto_enabled firewall_test;
    bool firewall_test_failed = false;
    std::map<std::string, std::string> http_last_modified; // URL -> Last-Modified
};

// The option model of this process.
extern the_vars g_the_vars;

// Makes vars the default model for the catalogue: one record per game (with
// one ver_to_disc entry per version), disc and option set.
void build_the_vars(the_vars& vars, const cfg_main& cfg);

// The default key bindings of all 21 inputs.
void setup_input_map(game_vars* gv);

// The first option-set record called name, or null.
conf_vars* find_confvars(the_vars& vars, const std::string& name);
const conf_vars* find_confvars(const the_vars& vars, const std::string& name);

/*
 * Builds the default option model. Constant label and command tables feed each choice option, the
 * constructors label every option and point it at its table, the default key bindings fill each
 * game's inputs, and build_the_vars sizes the model to the catalogue. build_the_vars first
 * replaces the whole model with a fresh default, so anything stored in it before that call is
 * lost.
 */
#include "options/the_vars.h"

#include "storedfiles/catalogue.h"

#include <iterator>

// Static construction leaves this with loader-wide defaults and no game, disc or option-set
// records until build_the_vars runs.
the_vars g_the_vars;

namespace
{
// Labels and command words, one row per choice; the first row is the
// default. Constant data: options point into it for their whole life.
const char* const LATENCY_LABELS[] = {"No Delay",     "Delay 25 ms",  "Delay 50 ms",  "Delay 75 ms",
                                      "Delay 100 ms", "Delay 125 ms", "Delay 150 ms", "Delay 175 ms"};
// Row 0 holds no words, so the default "No Delay" adds nothing to the command line; row 3 adds
// "-latency 75".
const structCmds LATENCY_CMDS[] = {
    {{nullptr}},           {{"-latency", "25"}},  {{"-latency", "50"}},  {{"-latency", "75"}},
    {{"-latency", "100"}}, {{"-latency", "125"}}, {{"-latency", "150"}}, {{"-latency", "175"}},
};

// The default is the delayed row, not the empty one.
const char* const SEEK_DELAY_LABELS[] = {"Typical Delay", "No Delay", "Big Delay"};
// Row 0, "Typical Delay", adds "-min_seek_delay 1000 -seek_frames_per_ms 20", while choosing "No
// Delay" (row 1) adds nothing.
const structCmds SEEK_DELAY_CMDS[] = {
    {{"-min_seek_delay", "1000", "-seek_frames_per_ms", "20"}},
    {{nullptr}},
    {{"-min_seek_delay", "2000", "-seek_frames_per_ms", "15"}},
};

const char* const SOUND_LABELS[] = {"Enabled, Prefer Emulated Sounds", "Enabled, Prefer Sampled Sounds", "Disabled"};
// Row 2, "Disabled", adds "-nosound"; the default adds nothing.
const structCmds SOUND_CMDS[] = {{{nullptr}}, {{"-prefer_samples"}}, {{"-nosound"}}};

const char* const SNDBUF_LABELS[] = {"2048", "512, choppy but responsive", "1024", "4096, smooth but laggy"};
// Every row, the default included, adds a buffer size, and the rows are not in size order: row 2
// is 1024 and row 3 is 4096.
const structCmds SNDBUF_CMDS[] = {
    {{"-sound_buffer", "2048"}},
    {{"-sound_buffer", "512"}},
    {{"-sound_buffer", "1024"}},
    {{"-sound_buffer", "4096"}},
};

// Both volumes share the labels; the values are on the emulator's 0-64 scale.
const char* const VOLUME_LABELS[] = {"Don't change", "Max", "75%", "66%", "50%", "33%", "25%", "Muted"};
// Each percentage is taken of 64 and truncated: 75% gives 48, 66% gives 42 (42.24), and 33% gives
// 21 (21.12).
const structCmds VOLUME_VLDP_CMDS[] = {
    {{nullptr}},
    {{"-volume_vldp", "64"}},
    {{"-volume_vldp", "48"}},
    {{"-volume_vldp", "42"}},
    {{"-volume_vldp", "32"}},
    {{"-volume_vldp", "21"}},
    {{"-volume_vldp", "16"}},
    {{"-volume_vldp", "0"}},
};
const structCmds VOLUME_NONVLDP_CMDS[] = {
    {{nullptr}},
    {{"-volume_nonvldp", "64"}},
    {{"-volume_nonvldp", "48"}},
    {{"-volume_nonvldp", "42"}},
    {{"-volume_nonvldp", "32"}},
    {{"-volume_nonvldp", "21"}},
    {{"-volume_nonvldp", "16"}},
    {{"-volume_nonvldp", "0"}},
};

const char* const HWACCEL_LABELS[] = {"YUV Hardware Overlay", "OpenGL", "No Acceleration"};
// Row 1 selects OpenGL, which is also the only setting under which rotate_idx is used.
const structCmds HWACCEL_CMDS[] = {{{nullptr}}, {{"-opengl"}}, {{"-nohwaccel"}}};

const char* const ROTATE_LABELS[] = {"No Rotation", "90 degrees counter-clockwise", "180 degrees",
                                     "270 degrees counter-clockwise"};
// Each row adds the angle in degrees; row 0 adds nothing.
const structCmds ROTATE_CMDS[] = {{{nullptr}}, {{"-rotate", "90"}}, {{"-rotate", "180"}}, {{"-rotate", "270"}}};

// Portrait sizes (taller than wide) name the height first, on the label and
// on the command line.
const char* const SCRNSIZE_LABELS[] = {"640x480",   "720x480",   "800x600",   "1024x768",  "1152x864",
                                       "1280x1024", "1600x1200", "480x640",   "480x720",   "600x800",
                                       "768x1024",  "864x1152",  "1024x1280", "1200x1600", "1680x1050"};
// Traced by row: row 7, labelled "480x640", adds "-y 640 -x 480", giving an x of 480 and a y of
// 640. Row 14, "1680x1050", is landscape again and puts -x first.
const structCmds SCRNSIZE_CMDS[] = {
    {{"-x", "640", "-y", "480"}},   {{"-x", "720", "-y", "480"}},   {{"-x", "800", "-y", "600"}},
    {{"-x", "1024", "-y", "768"}},  {{"-x", "1152", "-y", "864"}},  {{"-x", "1280", "-y", "1024"}},
    {{"-x", "1600", "-y", "1200"}}, {{"-y", "640", "-x", "480"}},   {{"-y", "720", "-x", "480"}},
    {{"-y", "800", "-x", "600"}},   {{"-y", "1024", "-x", "768"}},  {{"-y", "1152", "-x", "864"}},
    {{"-y", "1280", "-x", "1024"}}, {{"-y", "1600", "-x", "1200"}}, {{"-x", "1680", "-y", "1050"}},
};

// These two choices have labels only, as plain auto_choice options with no command rows.
const char* const PIECE_PRI_LABELS[] = {"Rarest First", "Required First"};
const char* const ENCRYPTION_LABELS[] = {"Allow", "Prefer", "Require"};

// N and M are deduced from the arrays, so a table that gains a label without a command row fails
// to compile instead of mismatching at run time.
template <size_t N, size_t M>
void setup_choice(auto_choice_cmd& option, const char* name, const char* const (&labels)[N],
                  const structCmds (&cmds)[M])
{
    static_assert(N == M, "one command row per label");
    option.set_name(name);
    option.set_choices(labels, static_cast<int>(N));
    option.set_cmds(cmds);
}

// One input's default: its title and id, then two bindings, each a key code and a display name. A
// code of 0 with name "" means that slot starts unbound.
struct input_default
{
    const char* title;
    const char* id;
    unsigned int code0;
    const char* name0;
    unsigned int code1;
    const char* name1;
};

// Key codes are the emulator's (SDL 1.2) key symbols.
const input_default INPUT_DEFAULTS[INPUT_COUNT] = {
    {"Up", "KEY_UP", 273, "up", 264, "[8]"},
    {"Left", "KEY_LEFT", 276, "left", 260, "[4]"},
    {"Down", "KEY_DOWN", 274, "down", 258, "[2]"},
    {"Right", "KEY_RIGHT", 275, "right", 262, "[6]"},
    {"Start 1", "KEY_START1", 49, "1", 0, ""},
    {"Start 2", "KEY_START2", 50, "2", 0, ""},
    {"Button 1", "KEY_BUTTON1", 32, "space", 306, "left ctrl"},
    {"Button 2", "KEY_BUTTON2", 308, "left alt", 0, ""},
    {"Button 3", "KEY_BUTTON3", 304, "left shift", 0, ""},
    {"Coin 1", "KEY_COIN1", 53, "5", 99, "c"},
    {"Coin 2", "KEY_COIN2", 54, "6", 0, ""},
    {"Skill [Easy]", "KEY_SKILL1", 267, "[/]", 0, ""},
    {"Skill [Medium]", "KEY_SKILL2", 268, "[*]", 0, ""},
    {"Skill [Hard]", "KEY_SKILL3", 269, "[-]", 0, ""},
    {"Service", "KEY_SERVICE", 57, "9", 0, ""},
    {"Test", "KEY_TEST", 283, "f2", 0, ""},
    {"Reset", "KEY_RESET", 284, "f3", 0, ""},
    {"Screenshot", "KEY_SCREENSHOT", 293, "f12", 0, ""},
    {"Quit", "KEY_QUIT", 27, "escape", 113, "q"},
    {"Pause", "KEY_PAUSE", 112, "p", 0, ""},
    {"Tilt/Slam", "KEY_TILT", 116, "t", 0, ""},
};
} // namespace

// Gives every option its dialog label and its choice table. Whether a flag starts on or off comes
// from its type, auto_enabled or auto_disabled; ver_to_disc stays empty.
game_vars::game_vars()
{
    setup_choice(adv_latency, "Delay before starting a search", LATENCY_LABELS, LATENCY_CMDS);
    setup_choice(adv_seek_delay, "Delay before finishing a search", SEEK_DELAY_LABELS, SEEK_DELAY_CMDS);
    adv_serversend.set_name("Report Stats");
    adv_crc.set_name("ROM CRC32 Checking");
    adv_display_cmd_line.set_name("Display command line");
    setup_choice(sound_idx, "Sound", SOUND_LABELS, SOUND_CMDS);
    setup_choice(sndbuf_idx, "Sound Buffer (samples / sec)", SNDBUF_LABELS, SNDBUF_CMDS);
    setup_choice(volume_vldp_idx, "Volume of VLDP", VOLUME_LABELS, VOLUME_VLDP_CMDS);
    setup_choice(volume_nonvldp_idx, "Volume of all audio besides VLDP", VOLUME_LABELS, VOLUME_NONVLDP_CMDS);
    blank_skips.set_name("Blank when skipping");
    blank_searches.set_name("Blank when searching");
    blend.set_name("Line Blending");
    fullscreen.set_name("Fullscreen");
    setup_choice(hwaccel_idx, "Hardware Acceleration", HWACCEL_LABELS, HWACCEL_CMDS);
    // The embedded newline splits the label over two lines.
    setup_choice(rotate_idx, "Rotate Video\n(requires OpenGL Acceleration)", ROTATE_LABELS, ROTATE_CMDS);
    scanlines.set_name("Scanlines Effect");
    ignore_aspect.set_name("Ignore Correct Aspect Ratio");
    setup_choice(scrnsize_idx, "Screen Size", SCRNSIZE_LABELS, SCRNSIZE_CMDS);
    precache.set_name("Precache Video");
    // Runs last, once the option fields are set, to give all inputs their default bindings.
    setup_input_map(this);
}

the_vars::the_vars()
{
    leech_resistance.set_name("Leech Resistance");
    use_bt_verify.set_name("Always Use BitTorrent to Verify Files");
    use_torrent.set_name("Auto-downloading");
    piece_pri_idx.set_name("Piece Selection Priority");
    // std::size keeps the choice count tied to the label array.
    piece_pri_idx.set_choices(PIECE_PRI_LABELS, static_cast<int>(std::size(PIECE_PRI_LABELS)));
    firewall_test.set_name("Incoming Connection Test");
    encryption.set_name("Encryption");
    encryption.set_choices(ENCRYPTION_LABELS, static_cast<int>(std::size(ENCRYPTION_LABELS)));
}

void setup_input_map(game_vars* gv)
{
    // Row i of INPUT_DEFAULTS fills inputs[i], so both must keep the same order.
    for (unsigned int row = 0; row < INPUT_COUNT; ++row)
    {
        const input_default& d = INPUT_DEFAULTS[row];
        cfg_input_map& input = gv->inputs[row];
        input.set_title(d.title);
        input.set_id(d.id);
        input.set_input(0, d.code0);
        input.set_name(0, d.name0);
        input.set_input(1, d.code1);
        input.set_name(1, d.name1);
        // Slot 2 is always cleared to code 0 and name "", so each default has at most two bound
        // keys.
        input.set_input(2, 0);
        input.set_name(2, "");
    }
}

void build_the_vars(the_vars& vars, const cfg_main& cfg)
{
    // Assigning a fresh the_vars also drops torrents, completed files, transfer caps and the HTTP
    // map, not just the catalogue records.
    vars = the_vars();
    for (const cfg_game& game : cfg.games)
    {
        game_vars gv;
        // One zero per catalogue version: a game with three versions gets {0, 0, 0}, so each
        // version starts on the disc its catalogue entry names.
        gv.ver_to_disc.assign(game.versions.size(), 0);
        vars.games.push_back(gv);
    }
    for (const cfg_disc& disc : cfg.discs)
    {
        disc_vars dv;
        // Only the type is copied; the other fields keep their defaults (virtual player,
        // autodownload on).
        dv.type = disc.type;
        vars.discs.push_back(dv);
    }
    for (const cfg_gamecfg& gc : cfg.gamecfgs)
    {
        conf_vars cv;
        cv.name = gc.name;
        // One zero per list box, so each box starts on its first item.
        cv.itemselected.assign(gc.listboxes.size(), 0);
        vars.confs.push_back(cv);
    }
}

// Linear search by name; with duplicate names the earliest record wins, and a miss returns null
// for the caller to check.
conf_vars* find_confvars(the_vars& vars, const std::string& name)
{
    for (conf_vars& cv : vars.confs)
    {
        if (cv.name == name)
        {
            return &cv;
        }
    }
    return nullptr;
}

const conf_vars* find_confvars(const the_vars& vars, const std::string& name)
{
    // The const overload reuses the search above, which only reads, and hands the result back as
    // const.
    return find_confvars(const_cast<the_vars&>(vars), name);
}

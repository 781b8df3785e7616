// The decisions of the game options and laserdisc dialogs, kept out of the
// window classes: which page opens, what the custom command line keeps,
// which controls a laserdisc player allows, which laserdisc sections show
// and what a laserdisc setup still lacks.
#pragma once

#include "options/the_vars.h"

#include <string>
#include <vector>

const int CONFIG_PAGE_COUNT = 5; // Game / Laserdisc, Video, Audio, Input, Advanced

// The page to open on: the stored one when it is a page, else the first.
int initial_config_page(int stored_tab);

// The custom command line as stored: every double quote removed, since the
// words are passed to the emulator as they stand (spaces separate them).
std::string strip_double_quotes(const std::string& text, bool& removed);

// The player kind of the disc at position selection of discs, or -1 when
// there is none (an empty list, no selection, a disc without a record).
int selected_player_type(const std::vector<dyn_disc_vars>& discs, int selection, const the_vars& vars);

// The video and advanced options that only the virtual player uses are
// editable only for it.
inline bool virtual_player_options_enabled(int player_type)
{
    return player_type == LDP_VIRTUAL;
}

// The laserdisc dialog's sections that show for a player kind and download
// choice. The automatic part exists only for discs the control file knows.
struct laser_sections
{
    bool no_player = false;
    bool virtual_player = false;
    bool automatic = false;
    bool manual = false;
    bool serial = false;
};
laser_sections laser_visibility(int player_type, bool manual_install, bool control_knows_disc);

enum laser_warning
{
    LASER_VALID,
    LASER_WARN_PLAYER,    // no player kind chosen
    LASER_WARN_FRAMEFILE, // manual installation without a framefile
    LASER_WARN_DOWNLOAD   // automatic download of files nobody offers
};
laser_warning validate_laser_setup(int player_type, bool manual_install, const std::string& framefile,
                                   bool download_available);

/*
 * Decision functions for the options dialogs: each takes plain values and returns a page index, a
 * cleaned string, a player kind, a set of visible sections or a warning, without touching any
 * window.
 */
#include "options/dialog_rules.h"

int initial_config_page(int stored_tab)
{
    // Out-of-range values, such as 7 or -1 with five pages, fall back to page 0.
    return stored_tab >= 0 && stored_tab < CONFIG_PAGE_COUNT ? stored_tab : 0;
}

std::string strip_double_quotes(const std::string& text, bool& removed)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        if (c != '"')
            out += c;
    }
    // removed is found by comparing lengths, so it is true when at least one quote was dropped.
    removed = out.size() != text.size();
    return out;
}

int selected_player_type(const std::vector<dyn_disc_vars>& discs, int selection, const the_vars& vars)
{
    // Both the list position and the record index are range-checked, so a stale selection yields
    // -1 instead of a read past the end.
    if (selection < 0 || static_cast<size_t>(selection) >= discs.size())
        return -1;
    int idx = discs[selection].disc_idx;
    if (idx < 0 || static_cast<size_t>(idx) >= vars.discs.size())
        return -1;
    return vars.discs[idx].ldp_type;
}

laser_sections laser_visibility(int player_type, bool manual_install, bool control_knows_disc)
{
    laser_sections s;
    s.no_player = player_type == LDP_NONE;
    s.virtual_player = player_type == LDP_VIRTUAL;
    s.manual = s.virtual_player && manual_install;
    // Automatic and manual never both show; with the virtual player, neither shows when the
    // download is chosen but the control file lacks the disc.
    s.automatic = s.virtual_player && !manual_install && control_knows_disc;
    s.serial = player_type == LDP_SERIAL;
    return s;
}

laser_warning validate_laser_setup(int player_type, bool manual_install, const std::string& framefile,
                                   bool download_available)
{
    // Serial and no player need nothing more; any kind other than these three and virtual counts
    // as no choice.
    if (player_type == LDP_SERIAL || player_type == LDP_NONE)
        return LASER_VALID;
    if (player_type != LDP_VIRTUAL)
        return LASER_WARN_PLAYER;
    if (manual_install)
        return framefile.empty() ? LASER_WARN_FRAMEFILE : LASER_VALID;
    return download_available ? LASER_VALID : LASER_WARN_DOWNLOAD;
}

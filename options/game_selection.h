// What the game options dialog asks of the window that holds the current
// selection, the loader's main window: the selected game's options, its
// versions with their option sets, the discs that fit a version, and the
// error and note boxes. The main window implements it.
#pragma once

#include "storedfiles/user_report.h"

#include <string>
#include <vector>

struct cfg_gamecfg;
struct cfg_gamever;
struct conf_vars;
struct dyn_disc_vars;
struct game_vars;

// The boxes are a virtual base, shared with the main window's other seams.
class game_selection : public virtual user_report
{
public:
    // The selected game's options, or null when no game is selected.
    virtual game_vars* get_active_gamevars() = 0;
    // Version i of the selected game and its option set, or null.
    virtual const cfg_gamever* get_active_game_version(unsigned i) = 0;
    virtual const cfg_gamecfg* get_active_gamever_cfg(unsigned i) = 0;
    // The options of the option set with this name, or null.
    virtual conf_vars* get_confvars(const std::string& name) = 0;
    // The discs that fit the version, the recommended one first.
    virtual void RebuildDiscList(std::vector<dyn_disc_vars>& out, const cfg_gamever& version) = 0;
};

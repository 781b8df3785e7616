// The discs a game version can run on: every catalogue disc with a pressing
// whose id equals the version's id, the disc the catalogue names for the
// version first, then the others in catalogue order. The main window, the
// options dialog and the preferences all index into this list, so it is
// built in one place.
#pragma once

#include "options/the_vars.h"

#include <vector>

struct cfg_gamever;
class user_report;

// Fills out for version. A disc type without a record in vars, and an empty
// list, are reported to report (may be null); the list is built anyway.
void build_disc_list(const cfg_main& cfg, const the_vars& vars, const cfg_gamever& version,
                     std::vector<dyn_disc_vars>& out, user_report* report);

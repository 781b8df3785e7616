/*
 * Builds the version's disc list by scanning every catalogue disc's pressings for the version id.
 * Each match is copied into an entry holding the disc's name, type and id and the pressing's
 * arguments. The entry is then linked to the first vars record of the same disc type.
 */
#include "options/disc_list.h"

#include "storedfiles/catalogue.h"
#include "storedfiles/user_report.h"

void build_disc_list(const cfg_main& cfg, const the_vars& vars, const cfg_gamever& version,
                     std::vector<dyn_disc_vars>& out, user_report* report)
{
    out.clear();
    for (const cfg_disc& disc : cfg.discs)
    {
        for (const cfg_discver& pressing : disc.versions)
        {
            // A disc with several pressings carrying the id adds one entry per pressing.
            if (pressing.id != version.id)
            {
                continue;
            }
            dyn_disc_vars entry;
            entry.name = disc.name;
            entry.type = disc.type;
            entry.id = disc.id;
            entry.args = pressing.args;
            // Only the first record of a matching type is used; when none matches, disc_idx stays
            // -1 and the entry is still added.
            for (size_t i = 0; i < vars.discs.size(); ++i)
            {
                if (vars.discs[i].type == disc.type)
                {
                    entry.disc_idx = static_cast<int>(i);
                    break;
                }
            }
            if (entry.disc_idx == -1 && report)
            {
                report->do_error("RebuildDiscList() unable to find uDiscIdx! ddv.strType is " + disc.type);
            }
            // The disc the catalogue names for the version leads the list
            // (the last one found, should several carry its id).
            if (disc.id == version.disc)
            {
                out.insert(out.begin(), entry);
            }
            else
            {
                out.push_back(entry);
            }
        }
    }
    // An empty result is reported, and out is left empty rather than filled with a fallback.
    if (out.empty() && report)
    {
        report->do_error("RebuildDiscList() : compatible disc list is empty");
    }
}

// The catalogue reader over arbitrary bytes, with every report counted.
#include "storedfiles/catalogue.h"
#include "storedfiles/user_report.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
// Counts each error and notification passed to it and drops the text.
struct count_report : user_report
{
    size_t reports = 0;
    void do_error(const std::string&) override { ++reports; }
    void do_notify(const std::string&) override { ++reports; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cfg_main cfg;
    count_report report;
    std::string err;
    if (!parse_cfg_file(reinterpret_cast<const char*>(data), size, cfg, &report, err))
    {
        // A refused catalogue leaves nothing behind.
        if (!cfg.games.empty() || !cfg.discs.empty() || !cfg.gamecfgs.empty() || !cfg.serial_ldps.empty())
            __builtin_trap();
        return 0;
    }
    // Every version's cfg name is looked up, whether or not a matching gamecfg exists, so the
    // look-up runs over all the names read; its result is not checked.
    for (const cfg_game& g : cfg.games)
        for (const cfg_gamever& v : g.versions)
            find_gamecfg(cfg, v.cfg);
    return 0;
}

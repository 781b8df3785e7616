// The control file reader over arbitrary bytes, then every look-up on what
// it read.
#include "storedfiles/control_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ctrl_main ctrl;
    std::string err;
    // The result is not checked: the look-ups below run over whatever ctrl holds either way.
    parse_control_file(reinterpret_cast<const char*>(data), size, "/home/fuzz/.ombrix", ctrl, err);
    for (const ctrl_torrentgroup& tg : ctrl.torrentgroups)
        for (const ctrl_torrent& t : tg.torrents)
        {
            // Each torrent in the lists must be found again by its own infohash.
            if (control_find_torrent(ctrl, t.infohash) == nullptr)
                __builtin_trap();
            // The saved-file name is built as savedir/name.torrent; the result of this look-up is
            // not checked.
            control_find_torrent_name(ctrl, t.savedir + "/" + t.name + ".torrent");
        }
    for (const ctrl_discgroup& dg : ctrl.discgroups)
        for (const ctrl_disc& d : dg.discs)
        {
            // Each disc in the lists must be found again by its own name.
            if (control_find_disc(ctrl, d.name) == nullptr)
                __builtin_trap();
            control_download_available(&d);
        }
    return 0;
}

// What the transfer controller and the transfer windows ask of the window
// that holds them, the loader's main window: the transfers window it keeps,
// the renewal of an outdated managed torrent, which pieces a game version
// needs, and the error and note boxes. The main window implements it; tests
// and the benchmarks hand in their own.
#pragma once

#include "storedfiles/user_report.h"

#include <string>

class XferFrame;
struct bt_vars;
struct ctrl_torrent;
struct ctrl_version;

// The boxes are a virtual base: the main window also reports through the
// other windows' seams and shows one set of boxes for all of them.
class transfer_shell : public virtual user_report
{
public:
    // The open transfers window, or null.
    virtual XferFrame* get_xfer_frame() const = 0;
    // Closes the transfers window (auto-downloading was switched off).
    virtual void KillXferFrame() = 0;
    // The transfers window tells that it goes.
    virtual void XferFrameDying() = 0;
    // Replaces an outdated managed torrent with the control file's current
    // one; false with err when it cannot.
    virtual bool UpdateManagedTorrent(const bt_vars* bt, std::string& err) = 0;
    // The piece bit string of the pieces that hold the version's files in
    // the running torrent; false (the reason shown) when it cannot be told.
    virtual bool get_relevant_file_bits(const ctrl_version* ver, const ctrl_torrent* torrent,
                                        const std::string& infohash, std::string& bits) = 0;
};

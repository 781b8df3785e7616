// Where the components that are built separately hook into the main window:
// the update pointer and control-file fetch with the loader's self-update
// check, the dependency check (verification and auto-download) before a
// start, the transfer controller, and the dialogs behind some menu items.
// Each function below is the one place its component plugs in; until then
// it does the least that keeps the loader honest: nothing is fetched,
// nothing runs in the background, and menu items for missing windows say so.
#include "app/main_frame.h"

#include "options/the_vars.h"

// MyFrame::check_for_updates (the update pointer and control-file fetch with
// the loader-update check) lives with the downloads in acquire/.

void MyFrame::start_transfers()
{
    // The transfer controller is created here, starts listening, re-opens the
    // active torrents, and the outdated managed torrents are renewed.
}

bool MyFrame::UpdateDependencies()
{
    // The dependency check decides here whether every file the game needs is
    // present and verified, fetching or verifying after asking the user, and
    // reports why when it refuses. Without it the loader starts the game with
    // whatever is on disk, as a manual installation would.
    return true;
}

bool MyFrame::transfers_begin_shutdown()
{
    // Starts closing every torrent; true once all have finished closing.
    // With no transfer controller there is nothing open.
    return true;
}

void MyFrame::transfers_update_completed_files()
{
    // The transfer controller records the completed files here.
}

void MyFrame::transfers_shutdown()
{
    // The transfer controller stops the engine here (after the trackers).
}

void MyFrame::transfers_restart()
{
    // After the emulator ends the transfer controller listens again and
    // re-opens the active torrents.
}

void MyFrame::OnOpenTorrent(wxCommandEvent&)
{
    do_notify("Opening .torrent files is not available in this build.");
}

void MyFrame::OnPreferences(wxCommandEvent&)
{
    do_notify("The loader preferences are not available in this build.");
}


void MyFrame::OnTransfers(wxCommandEvent&)
{
    if (!m_vars->use_torrent.get_enabled())
    {
        do_notify("Auto-downloading is disabled, so there are no transfers to view.");
        return;
    }
    do_notify("The transfers window is not available in this build.");
}

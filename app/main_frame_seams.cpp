// Where the components that are built separately hook into the main window:
// the transfer controller with its windows, and the dialogs behind some menu
// items (the dependency check before a start and "Open any .torrent" live
// with the auto-download in acquire/). Each function below is the one place
// its component plugs in; where a component is missing it does the least
// that keeps the loader honest: nothing is fetched, and menu items for
// missing windows say so.
#include "app/main_frame.h"

#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "transfer/completed_files_dialog.h"
#include "transfer/firewall_check.h"
#include "transfer/gui_prefs.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_frame.h"

#include <wx/display.h>
#include <wx/gdicmn.h>

// MyFrame::check_for_updates (the update pointer and control-file fetch with
// the loader-update check) lives with the downloads in acquire/.

void MyFrame::start_transfers()
{
    // Listens and re-opens the active torrents; the managed ones that the
    // control file no longer lists as they are get renewed.
    delete g_xfer_control;
    g_xfer_control = new XferControl(*m_vars, g_control_xml, *this, g_strListenAddress, g_strWebHost);
    UpdateManagedTorrents();
}

bool MyFrame::transfers_begin_shutdown()
{
    // True once every torrent has finished closing; with no controller
    // nothing is open.
    return g_xfer_control ? g_xfer_control->BeginShutdown() : true;
}

void MyFrame::transfers_update_completed_files()
{
    if (g_xfer_control)
        g_xfer_control->UpdateCompletedFileInfo();
}

void MyFrame::transfers_shutdown()
{
    if (g_xfer_control)
        g_xfer_control->Shutdown();
}

void MyFrame::transfers_restart()
{
    if (g_xfer_control)
        g_xfer_control->Init();
}

void MyFrame::transfers_close_windows()
{
    if (g_firewall_notice)
        g_firewall_notice->Destroy();
    g_firewall_notice = nullptr;
    if (g_dlgCompletedFiles)
        g_dlgCompletedFiles->Destroy();
    g_dlgCompletedFiles = nullptr;
}

void MyFrame::transfers_end()
{
    delete g_xfer_control;
    g_xfer_control = nullptr;
}

void MyFrame::KillXferFrame()
{
    if (xfer_frame)
        xfer_frame->Destroy();
    xfer_frame = nullptr;
}

void MyFrame::OnPreferences(wxCommandEvent&)
{
    GUIPrefs dialog(this, *m_vars, g_xfer_control);
    dialog.ShowModal();
}

void MyFrame::OnTransfers(wxCommandEvent&)
{
    if (!m_vars->use_torrent.get_enabled())
    {
        do_notify("Auto-downloading is disabled, so there are no transfers to view.");
        return;
    }
    if (xfer_frame)
    {
        xfer_frame->Raise();
        return;
    }
    // The controller comes at the end of the start-up, and only a loader
    // that ends at once for its update has none.
    if (!g_xfer_control)
        return;
    wxSize display = wxGetDisplaySize();
    xfer_frame = new XferFrame("Transfers", wxPoint(50, 50), wxSize(display.x - 100, display.y - 100), *g_xfer_control,
                               *m_vars, *this);
    xfer_frame->Show(true);
    g_xfer_control->SelectionWasUpdated();
}

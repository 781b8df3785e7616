// Starting a game: from the selection to the emulator's command line, the
// wait for the emulator and the report of how it ended.
#include "app/main_frame.h"

#include "app/cmdline_dialog.h"
#include "app/launch_cmdline.h"
#include "app/omb_input_ini.h"
#include "app/shutdown_wait.h"
#include "gui/app_paths.h"
#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "support/numstr.h"
#include "support/qor_io.h"
#include "support/qor_process.h"
#include "support/qor_timer.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

namespace
{
const char EMULATOR[] = "./ombrix";
const unsigned EMULATOR_POLL_MS = 250;
} // namespace

// Runs the start in a fixed order: check the selection and dependencies, build the command line
// and the input file, close the transfers, run the emulator, then reopen the transfers. Each early
// return leaves the transfers untouched.
void MyFrame::OnStart(wxCommandEvent&)
{
    game_vars* gv = get_active_gamevars();
    dyn_disc_vars* disc = get_active_dyn_disc_vars();
    if (!gv || !disc)
    {
        do_error("get_active_discvars() is returning NULL, this should never happen!");
        return;
    }
    if (!UpdateDependencies())
        return;
    if (ready_notice_pending)
    {
        ready_notice_pending = false;
        if (wxMessageBox("Game is ready to begin.", "Click OK to start", wxOK | wxCANCEL, this) != wxOK)
            return;
    }

    // Reset before the existence check, so after a failed start cmdline holds only the executable
    // path and no arguments from an earlier start.
    cmdline.assign(1, EMULATOR);
    if (!qor_file_exists(EMULATOR))
    {
        wxMessageBox("The OMBRIX executable was not found in the current directory.", "Unable to start!",
                     wxOK | wxICON_ERROR, this);
        return;
    }

    launch_selection sel;
    sel.catalogue = &g_config_xml;
    // Both look-ups use the game's selected version index. Without a game config there are no conf
    // vars, and the selection carries null.
    sel.version = get_active_game_version(static_cast<unsigned>(gv->selected_ver));
    sel.gamecfg = get_active_gamever_cfg(static_cast<unsigned>(gv->selected_ver));
    sel.confvars = sel.gamecfg ? get_confvars(sel.gamecfg->name) : nullptr;
    sel.game = gv;
    sel.disc = disc;
    sel.disc_settings = get_active_discvars();
    // No message here: a null disc-settings record simply cancels the start.
    if (!sel.disc_settings)
        return;
    // The control file names the framefile only of discs that are fetched.
    if (sel.disc_settings->ldp_type == LDP_VIRTUAL && sel.disc_settings->autodownload)
        sel.disc_version = get_active_disc_version();
    sel.home_dir = g_strHomeDir;
    std::string err;
    if (!build_launch_cmdline(sel, cmdline, err))
    {
        do_error(err);
        return;
    }
    // Written before the shutdown and the run, so the emulator reads this game's key mappings.
    BuildOmbInputIni(gv);

    if (gv->adv_display_cmd_line.get_enabled())
    {
        MyCmdLine dialog(this, to_wx(cmdline_display_text(cmdline)));
        dialog.ShowModal();
    }

    // The busy cursor covers the whole wait. The inner scope destroys the progress dialog before
    // the transfers restart. Phase 0 only begins closing files, so completed-file info and
    // preferences are saved while the tracker phase is still pending.
    wxBusyCursor busy;
    {
        wxProgressDialog dlg("Please Wait", "Shutting down ...", 100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        do_shutdown_w_dialog(&dlg, 0, 100);
        transfers_update_completed_files();
        save_prefs_file();
        run_emulator(dlg);
    }
    transfers_restart();
}

// Phase 1 runs whether or not the spawn succeeds, so OnStart's transfers_restart always follows a
// full shutdown.
void MyFrame::run_emulator(wxProgressDialog& dlg)
{
    pid_t pid = 0;
    if (!spawn_executable(cmdline, pid))
    {
        do_shutdown_w_dialog(&dlg, 1, 100);
        do_error("Ombrix could not be executed.\nIt may be installed incorrectly.");
        return;
    }
    // Nothing is uploaded or downloaded while the emulator runs.
    do_shutdown_w_dialog(&dlg, 1, 100);
    dlg.Update(0, "Waiting for Ombrix to finish");

    int code = 0;
    int state;
    // A return of 2 means the emulator is still running. Afterwards, 0 is reported as an unknown
    // failure, and any other state is reported only when the exit code is nonzero. The yield keeps
    // the progress dialog painted while blocking user input.
    while ((state = wait_executable(pid, &code, 125)) == 2)
    {
        wxSafeYield(nullptr, true);
        make_delay(EMULATOR_POLL_MS);
    }
    if (state == 0)
        do_error("Ombrix failed to execute with an unknown error.");
    else if (code != 0)
        do_error("Ombrix exited with result code: " + numstr::ToStr(static_cast<int32_t>(code)));
}

// A null game writes nothing, and a failed write is not reported.
void MyFrame::BuildOmbInputIni(const game_vars* gv)
{
    // The emulator keeps its previous input file when this one cannot be written.
    if (gv)
        write_omb_input_ini(prepend_homedir(OMB_INPUT_INI), *gv);
}

// Phase 0 updates the text and starts closing torrents, then returns. Any other phase waits for
// the trackers, with range as the top of the bar fed through the callback, then shuts the
// controller down. The result is always true.
bool MyFrame::do_shutdown_w_dialog(wxProgressDialog* dlg, unsigned phase, unsigned range)
{
    if (phase == 0)
    {
        dlg->Update(0, "Closing File(s)...");
        transfers_begin_shutdown();
        return true;
    }
    dlg->Update(0, "Notifying Tracker(s)...");
    wait_for_tracker_shutdown([this] { return transfers_begin_shutdown(); }, range,
                              [dlg](unsigned value) { dlg->Update(static_cast<int>(value)); });
    transfers_shutdown();
    return true;
}

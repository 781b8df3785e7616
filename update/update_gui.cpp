/*
 * Runs the user-facing side of the update: it compares versions from the global update pointer
 * data, asks the user, downloads through the host's downloader and reports failures in error
 * boxes. download_update holds the shared path for both items, in this order: mirror choice,
 * bounded download, archive check, then unpacking behind a modal dialog. The loader's own update
 * stops once its archive is unpacked. The emulator update then runs its updater script and waits
 * for it.
 */
#include "update/update_gui.h"

#include "acquire/http_download.h"
#include "gui/app_paths.h"
#include "storedfiles/ctrlptr_file.h"
#include "storedfiles/user_report.h"
#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "update/self_update.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

namespace
{
const char OMBRIX_PREFIX[] = "ombrix-";
const char OMBRIX_MANIFEST[] = "OmbrixManifest.xml";

bool ask(const update_host& host, const char* text)
{
    return wxMessageBox(text, "Newer Version Available!", wxOK | wxCANCEL, host.parent) == wxOK;
}

// Runs the emulator's updater and waits for it behind a dialog: 3 when it
// ended with status 0, else 2 with the reason shown.
int run_ombrix_updater(const update_host& host)
{
    pid_t pid = 0;
    // The progress dialog is created after the spawn attempt, so it also appears briefly when the
    // spawn failed.
    bool started = spawn_executable(ombrix_updater_args(get_update_dir(OMBRIX_PREFIX), get_ombrix_dir()), pid);
    wxProgressDialog dlg("Please Wait", "Waiting for Update to finish ...", 100, host.parent,
                         wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    if (!started)
    {
        host.report.do_error("Error launching updater");
        return 2;
    }
    int exit_code = 0;
    // wxSafeYield between polls keeps the window repainting while the script runs.
    if (!wait_for_updater(pid, exit_code, [] { wxSafeYield(); }))
    {
        host.report.do_error("Update failed to execute with an unknown error.");
        return 2;
    }
    if (exit_code != 0)
    {
        host.report.do_error("Update exited with result code: " + std::to_string(exit_code));
        return 2;
    }
    return 3;
}
} // namespace

std::string get_update_dir(const std::string& prefix)
{
    return update_dir_in(make_cachedir_path(), prefix);
}

bool download_update(const update_host& host, const cptr_download& item, const std::string& prefix, std::string& err)
{
    // Refusing an empty mirror list here keeps pick_update_url from taking a modulo of zero.
    if (item.urls.empty())
    {
        err = "No URLs are available.";
        return false;
    }
    if (!host.download)
    {
        err = "download_update() has no main window to download with, this should never happen!";
        return false;
    }
    std::string data;
    download_outcome outcome;
    // The signed length is known before the body: a server announcing more
    // is refused before any of it is read.
    if (!host.download(pick_update_url(item, refresh_timer()), "Downloading Update...", data, false,
                       announced_length(item), outcome))
    {
        err = "Download failed.";
        if (!outcome.refusal.empty())
            err += " " + outcome.refusal;
        return false;
    }
    if (!check_update_archive(item, data, err))
        return false;
    wxProgressDialog dlg("Please Wait", "Verifying file(s)...", 100, host.parent, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    // Stage messages replace the dialog's text while keeping its value at 0.
    return install_update_archive(data, make_cachedir_path(), get_update_dir(prefix), err,
                                  [&dlg](const std::string& stage) { dlg.Update(0, stage); });
}

int check_update(const update_host& host)
{
    const cptr_download& loader = selected_channel(g_ctrlptr_xml).loader;
    // Only a strictly newer announced version triggers an update; an equal one returns 0.
    if (!is_newer(announced_version(loader), own_version()))
        return 0;
    if (!ask(host, "A newer version of OmbrixLoader is available.\nOmbrixLoader will now update itself automatically."))
        return 1;
    std::string err;
    if (!download_update(host, loader, "", err))
    {
        host.report.do_error("Cannot update: " + err);
        return 2;
    }
    return 3;
}

int check_ombrix_update(const update_host& host)
{
    const cptr_download& emulator = selected_channel(g_ctrlptr_xml).emulator;
    version_triple announced = announced_version(emulator);
    // An announced 0.0.0 means the pointer file names no emulator build, so no check or question
    // follows.
    if (announced.major == 0 && announced.minor == 0 && announced.build == 0)
        return 0;
    version_triple installed;
    // An unreadable manifest or one without all three numbers does not skip the update; the
    // announced version is then offered as new.
    if (read_installed_version(get_ombrix_dir() + "/" + OMBRIX_MANIFEST, installed) && !is_newer(announced, installed))
        return 0;
    if (!ask(host, "A newer version of Ombrix is available.\nOmbrixLoader will now update automatically."))
        return 1;
    std::string err;
    if (!download_update(host, emulator, OMBRIX_PREFIX, err))
    {
        host.report.do_error("Cannot update: " + err);
        return 2;
    }
    return run_ombrix_updater(host);
}

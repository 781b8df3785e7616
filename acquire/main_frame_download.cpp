// The main window's downloads: single files behind a progress dialog with
// an abort button, and the steering files fetched at start-up. The work is
// done by http_download and steering_fetch; this file adds the dialog and
// the loader's own state (home directory, test overrides, the recorded
// Last-Modified dates, the parsed files).
#include "acquire/http_download.h"
#include "acquire/startup_fetch.h"
#include "acquire/steering_fetch.h"
#include "app/main_frame.h"
#include "gui/app_paths.h"
#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"
#include "update/self_update.h"
#include "update/update_gui.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/time.h>
#include <wx/utils.h>

namespace
{
bool g_startup_fetch = true;

class dialog_progress : public download_progress
{
public:
    dialog_progress(wxWindow* parent, const std::string& title)
        : m_dlg("Please Wait", to_wx(title), 100, parent, wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE)
    {
    }

    bool update(unsigned percent, const std::string& message) override
    {
        return m_dlg.Update(static_cast<int>(percent), to_wx(message));
    }

private:
    wxBusyCursor m_busy;
    wxProgressDialog m_dlg;
};
} // namespace

bool MyFrame::download_file(const char* url, std::string title, std::string& data, bool use_cache, uint64_t max_length,
                            download_outcome* outcome)
{
    dialog_progress progress(this, title);
    return http_download(url ? url : "", title, data, use_cache, max_length, m_vars->http_last_modified, progress,
                         outcome);
}

bool MyFrame::download_and_decrypt(const std::string& url, qor_buf& out, const std::string& title, std::string& err)
{
    return fetch_signed_package(frame_downloader(), make_cachedir_path(), url, out, title, m_vars->http_last_modified,
                                err);
}

bool MyFrame::load_ctrlptr_file(std::string& err)
{
    return fetch_ctrlptr_file(frame_downloader(), make_cachedir_path(), g_strTestCtrlPtrFile,
                              m_vars->http_last_modified, g_ctrlptr_xml, err);
}

bool MyFrame::load_control_file(std::string& err)
{
    const std::vector<std::string>& mirrors = selected_channel(g_ctrlptr_xml).ctrl.urls;
    size_t start = control_mirror_start(static_cast<std::time_t>(wxGetLocalTime()), mirrors.size());
    return fetch_control_file(frame_downloader(), make_cachedir_path(), g_strTestCtrlFile, mirrors, start, g_strHomeDir,
                              m_vars->http_last_modified, g_control_xml, err);
}

void set_startup_fetch(bool enabled)
{
    g_startup_fetch = enabled;
}

file_downloader MyFrame::frame_downloader()
{
    return [this](const std::string& url, const std::string& title, std::string& data, bool use_cache,
                  uint64_t max_length, download_outcome& outcome)
    { return download_file(url.c_str(), title, data, use_cache, max_length, &outcome); };
}

update_host MyFrame::updates()
{
    return {this, *this, frame_downloader()};
}

bool MyFrame::check_for_updates()
{
    if (!g_startup_fetch)
        return false;
    // A package that could not be had leaves the copy fetched before in
    // use; the player is told, since the game list may be out of date and
    // the server or the way to it may not be trusted.
    const char kept[] = "\nThe copy fetched before is kept and used.";
    bool update_pending = false;
    std::string err;
    std::string pointer_kept_for;
    if (load_ctrlptr_file(err))
    {
        if (!err.empty())
            wxMessageBox(to_wx("Unable to check for updates due to the following error:\n" + err + kept),
                         "Cannot Update!", wxOK | wxICON_ERROR, this);
        pointer_kept_for = err;
        update_pending = check_update(updates()) == 3;
    }
    else
        wxMessageBox(to_wx("Unable to check for updates due to the following error:\n" + err), "Cannot Update!",
                     wxOK | wxICON_ERROR, this);
    if (update_pending)
        return true; // the new loader brings its own control file
    err.clear();
    const bool loaded = load_control_file(err);
    // An unreachable server is said once, not again for each file.
    const bool said = loaded && err == pointer_kept_for;
    if (!loaded || (!err.empty() && !said))
        wxMessageBox(to_wx("Unable to update control file due to the following error:\n" + err + (loaded ? kept : "")),
                     "Cannot Update Control File!", wxOK | wxICON_ERROR, this);
    return false;
}

// The main window's auto-download: before a start, every file the game
// needs (the disc's video and audio, the game's support files, the general
// files) is made present and intact, by asking the user and then fetching
// through managed torrents or hashing by MD5. The decisions are in
// autodownload_rules and torrent_fetch; this file asks, shows and calls the
// transfer controller.
#include "acquire/autodownload_rules.h"
#include "acquire/autodownload_seams.h"
#include "acquire/md5_cache.h"
#include "acquire/torrent_fetch.h"
#include "app/main_frame.h"
#include "gui/app_paths.h"
#include "gui/wx_text.h"
#include "options/my_laser_config.h"
#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_progress.h"
#include "update/update_gui.h"

#include <algorithm>
#include <cstdio>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/time.h>

// Shared by every MyFrame and passed to download_question when the download question is worded.
bool MyFrame::asked_before = false;

namespace
{
// Cancelling either dialog returns false. file and savedir are written only after both dialogs end
// with OK, so they stay untouched on a cancel.
bool choose_with_dialogs(wxWindow* parent, const std::string& start_dir, std::string& file, std::string& savedir)
{
    wxFileDialog pick(parent, "Find .torrent file to open", to_wx(start_dir), "", "*.torrent",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (pick.ShowModal() != wxID_OK)
        return false;
    wxDirDialog dir(parent, "Choose .torrent's save directory", to_wx(start_dir),
                    wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON, wxDefaultPosition, wxSize(450, 550));
    if (dir.ShowModal() != wxID_OK)
        return false;
    file = from_wx(pick.GetPath());
    savedir = from_wx(dir.GetPath());
    return true;
}

void open_laser_config(wxWindow* parent, int disc_idx, const std::string& caption)
{
    MyLaserConfig dialog(parent, disc_idx, to_wx(caption));
    dialog.ShowModal();
}

// These function-local statics hold the current chooser and opener, which start as the real
// dialogs. The set_ functions replace them, and an empty function given there restores the
// default.
torrent_file_chooser& file_chooser()
{
    static torrent_file_chooser chooser = choose_with_dialogs;
    return chooser;
}

laser_config_opener& laser_opener()
{
    static laser_config_opener opener = open_laser_config;
    return opener;
}

// Questions have OK and Cancel; anything but OK is a refusal.
bool ask(wxWindow* parent, const std::string& text, const std::string& caption)
{
    return wxMessageBox(to_wx(text), to_wx(caption), wxOK | wxCANCEL, parent) == wxOK;
}

// The first running record of the version's torrent, in list order.
std::vector<bt_vars>::iterator running_torrent_of(std::vector<bt_vars>& torrents, const ctrl_version& ver)
{
    // An empty infohash in the version never matches, so a version without one has no running
    // torrent. Inactive records are skipped too.
    return std::find_if(torrents.begin(), torrents.end(),
                        [&ver](const bt_vars& bt)
                        { return bt.active && !ver.infohash.empty() && bt.infohash == ver.infohash; });
}

void error_box(wxWindow* parent, const std::string& text, const std::string& caption)
{
    wxMessageBox(to_wx(text), to_wx(caption), wxOK | wxICON_ERROR, parent);
}
} // namespace

void set_torrent_file_chooser(torrent_file_chooser chooser)
{
    file_chooser() = chooser ? std::move(chooser) : choose_with_dialogs;
}

void set_laser_config_opener(laser_config_opener opener)
{
    laser_opener() = opener ? std::move(opener) : open_laser_config;
}

bool MyFrame::UpdateDependencies()
{
    dyn_disc_vars* disc = get_active_dyn_disc_vars();
    disc_vars* dv = get_active_discvars(); // reports a missing entry itself
    if (!disc || !dv)
        return false;
    // Both confirmations are cleared on every start, so a confirmation from an earlier start never
    // carries over.
    verify_confirmed = false;
    download_confirmed = false;

    switch (dv->ldp_type)
    {
    case LDP_SERIAL:
    case LDP_NONE:
        break;
    case LDP_VIRTUAL:
        if (dv->autodownload)
        {
            const ctrl_version* version = get_active_disc_version();
            if (!version)
            {
                // When the disc has no version to fetch, the disc's own message is shown if the
                // control file has one.
                const ctrl_disc* found = control_find_disc(g_control_xml, dv->type);
                if (found && !found->motd.empty())
                    do_error("OMBRIX cannot get video/audio files for this game automatically.\n\n" + found->motd);
                else
                    do_error("This game cannot be run.  Required files are missing.");
                return false;
            }
            if (!update_helper(version, "Video/Audio"))
                return false;
        }
        else if (dv->framefile.empty())
        {
            // The configuration is opened only after OK, and the disc list is invalidated because
            // the configuration may have changed it. The start fails either way.
            if (ask(this,
                    "You have chosen to provide video/audio files manually,\nbut you have not specified a "
                    "framefile.\nYou will be taken to the configuration section to fix the problem.",
                    "Framefile Missing"))
            {
                laser_opener()(this, disc->disc_idx, disc->name + " - Laserdisc Configuration");
                invalidate_disc_list();
            }
            return false;
        }
        break;
    default:
        do_error("Unknown LDP type, this is a bug!");
        return false;
    }

    // The disc's version was made ready above, with its own questions.
    for (const start_version& v : versions_for_start(g_control_xml, nullptr, selected_game_version()))
    {
        if (!update_helper(v.version, v.title))
            return false;
    }
    // A result of 2 from check_ombrix_update stops the start.
    return check_ombrix_update(updates()) != 2;
}

bool MyFrame::update_helper(const ctrl_version* ver, const char* title)
{
    if (!ver)
        return false;
    // Each pass takes the step that next_helper_step chooses for the current status. It then takes
    // the status again at the end of the loop, except in the wait case.
    unsigned status = get_autodownload_status(ver);
    for (;;)
    {
        switch (next_helper_step(status, UseBTVerify()))
        {
        case helper_step::ready:
            return true;
        case helper_step::verify:
        {
            bool aborted = false;
            const bool ok = prompt_verify(ver, title, aborted);
            // When the verification was aborted, its result is final. Otherwise the loop looks at
            // the status again.
            if (aborted)
                return ok;
            // A mismatch is recorded: the next look asks for a download.
            break;
        }
        case helper_step::download:
            if (!prompt_download(ver, title))
                return false;
            break;
        case helper_step::wait:
            // The player may have mended what stopped the torrent: it tries
            // its files again.
            if (bt_vars* failed = failed_torrent_of(ver))
            {
                // A torrent in the error state is closed and opened again before the dialog is
                // shown. If either call fails, the start stops with its message.
                std::string err;
                if (!g_xfer_control->CloseTorrentFile(failed, this, err) ||
                    !g_xfer_control->OpenTorrentFile(failed, err))
                {
                    do_error(err);
                    return false;
                }
            }
            show_download_status(ver, title);
            status = get_autodownload_status(ver);
            // Still downloading after the dialog means the start does not go on. An error-state
            // torrent is reported with its status text and the version's directory.
            if (status == STATUS_DOWNLOADING)
            {
                // Hidden, or closed by itself when the torrent stopped.
                if (const bt_vars* failed = failed_torrent_of(ver))
                    do_error(storage_failure_text(title ? title : "", g_xfer_control->GetStats(*failed).status_text,
                                                  version_directory(*ver)));
                return false;
            }
            // Go on with the status just taken: taking it again would show
            // its message twice.
            continue;
        case helper_step::fail:
            error_box(this, "Unknown error when checking dependencies!\n", "Fatal Error");
            return false;
        }
        status = get_autodownload_status(ver);
    }
}

unsigned MyFrame::get_autodownload_status(const ctrl_version* ver)
{
    if (m_vars->use_torrent.get_enabled())
    {
        std::vector<bt_vars>& torrents = m_vars->torrents;
        auto it = running_torrent_of(torrents, *ver);
        if (it != torrents.end())
        {
            const ctrl_torrent* torrent = control_find_torrent(g_control_xml, it->infohash);
            if (!torrent)
            {
                do_error("get_autodownload_status(): Torrent not found in ctrl file!");
                return STATUS_ERROR;
            }
            // The record is saving to a different directory than the control file names. The user
            // is asked to remove it, and the status is an error whether or not it is removed.
            if (torrent->savedir != it->savedir)
            {
                prompt_remove_torrent(it);
                return STATUS_ERROR;
            }
            if (!g_xfer_control || !g_xfer_control->UpdateStats(&*it))
            {
                do_error("Bug in get_autodownload_status(), please report");
                return STATUS_ERROR;
            }
            bt_vars* record = &*it;
            // The callback runs only if torrent_version_status needs it. It gives
            // check_req_dl_files's piece verdict for the version's files.
            const unsigned status = torrent_version_status(g_xfer_control->GetStats(*record).status,
                                                           [&] { return check_req_dl_files(ver, torrent, record); });
            // Its pieces being there does not make the files so: one deleted
            // or cut short since is fetched again before the game starts.
            if (status == STATUS_READY)
            {
                const std::vector<misplaced_file> misplaced = files_out_of_place(*ver);
                if (!misplaced.empty())
                    return misplaced.front().status;
            }
            return status;
        }
    }
    // With torrents disabled, or no running record for the version, the status comes from the
    // files on disk.
    return version_files_status(*ver, UseBTVerify());
}

bt_vars* MyFrame::failed_torrent_of(const ctrl_version* ver)
{
    auto it = running_torrent_of(m_vars->torrents, *ver);
    if (it == m_vars->torrents.end() || !g_xfer_control || !g_xfer_control->UpdateStats(&*it))
        return nullptr;
    // Null when there is no running record, no controller, or the stats cannot be refreshed.
    return g_xfer_control->GetStats(*it).status == SC_ERROR ? &*it : nullptr;
}

int MyFrame::check_req_dl_files(const ctrl_version* ver, const ctrl_torrent* torrent, bt_vars* bt)
{
    std::string bits;
    // Bits that cannot be gathered count as 0 for required_pieces_state's caller.
    if (!get_relevant_file_bits(ver, torrent, bt->infohash, bits))
        return 0;
    return required_pieces_state(g_xfer_control->GetStats(*bt).have_bits, bits);
}

bool MyFrame::get_relevant_file_bits(const ctrl_version* ver, const ctrl_torrent* torrent, const std::string& infohash,
                                     std::string& bits)
{
    if (!g_xfer_control || !ver || !torrent)
        return false;
    // The query uses a throwaway record that carries only the infohash. Stats and per-file piece
    // bits are read through it, so the entries in m_vars->torrents are left alone.
    bt_vars probe;
    probe.infohash = infohash;
    torrent_stats stats;
    if (!g_xfer_control->UpdateStats(&probe, stats))
        return false;
    std::string err;
    const bool ok = collect_relevant_bits(
        *ver, torrent->savedir, stats.status, stats.have_bits.size(),
        [&](const std::string& path) { return g_xfer_control->GetFilePieceBits(path, &probe); }, bits, err);
    // A message is shown only when collect_relevant_bits gave one. A silent false simply yields
    // false.
    if (!ok && !err.empty())
        do_error(err);
    return ok;
}

bool MyFrame::prompt_download(const ctrl_version* ver, const char* title)
{
    return confirm_download(ver, title) && start_download(ver);
}

bool MyFrame::confirm_download(const ctrl_version* ver, const char* title)
{
    if (!m_vars->use_torrent.get_enabled())
    {
        do_error("You are missing required files which could be downloaded.\nEnable auto-downloading in the "
                 "preferences.");
        return false;
    }
    const std::string question = download_question(asked_before);
    const ctrl_torrent* torrent = control_find_torrent(g_control_xml, ver->infohash);
    // The torrent's warning is asked every time it is non-empty. The download question itself is
    // skipped once download_confirmed has been set, which show_download_status does.
    if (torrent && !torrent->warning.empty() && !ask(this, torrent->warning, "Warning"))
        return false;
    return download_confirmed || ask(this, question, std::string(title ? title : "") + " Files Needed");
}

bool MyFrame::start_download(const ctrl_version* ver)
{
    // What is not known good will be checked (and fetched) by the torrent;
    // an old record must not vouch for it meanwhile.
    const std::string dir = version_directory(*ver);
    for (size_t i = 0; i < ver->files.size(); ++i)
    {
        // A file not found ready on disk loses its MD5 record, so that the fetch checks it instead
        // of the old record vouching for it.
        if (get_status_one_file(dir, ver->files[i]) != STATUS_READY)
            std::remove(make_md5_fullpath(*ver, i).c_str());
    }
    // A running torrent that lost files behind its back is closed so that
    // the fetch below opens it again on those pieces.
    std::vector<bt_vars>& torrents = m_vars->torrents;
    auto running = running_torrent_of(torrents, *ver);
    if (running != torrents.end() && g_xfer_control)
    {
        std::vector<std::string> paths;
        for (const misplaced_file& f : files_out_of_place(*ver))
            paths.push_back(f.path);
        std::string err;
        // The running torrent is closed for a recheck only when some of its files are out of
        // place. A failure there stops the download with its message.
        if (!paths.empty() && !g_xfer_control->CloseToRecheck(&*running, paths, this, err))
        {
            do_error(err);
            return false;
        }
    }
    // A version whose infohash the control file lacks gives null here, which do_download turns
    // into the error box.
    return do_download(control_find_torrent(g_control_xml, ver->infohash));
}

bool MyFrame::do_download(const ctrl_torrent* torrent)
{
    if (torrent && download_torrent(torrent))
    {
        std::string err;
        // After the .torrent file is fetched, it is opened as a managed torrent saving to the
        // control file's directory.
        const bool opened =
            OpenTorrent(make_torrent_fullpath(*torrent), torrent->savedir, torrent->infohash, true, err);
        if (!opened)
            do_error(err);
        return opened;
    }
    error_box(this, "Could not get .torrent file!\nThis file is needed to automatically get files from the internet!",
              "Error");
    return false;
}

bool MyFrame::download_torrent(const ctrl_torrent* torrent)
{
    std::vector<bt_vars>& torrents = m_vars->torrents;
    // The result is the index of a record that conflicts with the new file or infohash, or
    // negative when there is none. A managed conflict is removed without asking; an unmanaged one
    // needs the user's consent.
    const long conflict = find_torrent_conflict(torrents, make_torrent_fullpath(*torrent), torrent->infohash);
    if (conflict >= 0)
    {
        auto it = torrents.begin() + conflict;
        if (!(it->managed ? remove_torrent(it) : prompt_remove_torrent(it)))
        {
            error_box(this, "Could not find any associated .torrent files to download", "Error");
            return false;
        }
    }
    std::string err;
    // The mirror to try first is chosen from the current local time and the number of mirrors.
    const size_t start = control_mirror_start(static_cast<std::time_t>(wxGetLocalTime()), torrent->mirrors.size());
    if (!fetch_torrent_file(*torrent, frame_downloader(), start, err))
    {
        error_box(this, err, "Error");
        return false;
    }
    return true;
}

bool MyFrame::OpenTorrent(const std::string& path, const std::string& savedir, const std::string& infohash,
                          bool managed, std::string& err)
{
    std::vector<bt_vars>& torrents = m_vars->torrents;
    // There are three outcomes. A refusal carries its message. A reopen uses the record at
    // plan.index. Otherwise a new record is added only after the controller opened it, so a failed
    // open leaves the list unchanged.
    const open_plan plan = plan_open_torrent(torrents, path, infohash);
    if (plan.what == open_plan::refuse)
    {
        err = plan.err;
        return false;
    }
    if (!g_xfer_control)
    {
        err = "OpenTorrent(): there is no transfer controller, this should never happen!";
        return false;
    }
    if (plan.what == open_plan::reopen)
        return g_xfer_control->OpenTorrentFile(&torrents[plan.index], err);
    bt_vars bt;
    bt.managed = managed;
    bt.infohash = infohash;
    bt.filename = path;
    bt.savedir = savedir;
    if (!g_xfer_control->OpenTorrentFile(&bt, err))
        return false;
    torrents.push_back(bt);
    return true;
}

void MyFrame::OnOpenTorrent(wxCommandEvent&)
{
    if (!m_vars->use_torrent.get_enabled())
    {
        do_error("Can't open a .torrent because auto-downloading is disabled.\nEnable auto-downloading to open "
                 ".torrent files.");
        return;
    }
    std::string file, savedir;
    // A false from the chooser is a cancel and ends quietly.
    if (!file_chooser()(this, g_strHomeDir, file, savedir))
        return;
    std::string err;
    // A torrent the user opens has no known infohash and is not managed.
    if (!OpenTorrent(file, savedir, "", false, err))
        do_error(err);
}

bool MyFrame::remove_torrent(std::vector<bt_vars>::iterator record)
{
    // An inactive record is simply erased. An active one is closed first and stays in the list if
    // it cannot be closed.
    if (record->active)
    {
        std::string err;
        if (!g_xfer_control || !g_xfer_control->CloseTorrentFile(&*record, this, err))
            return false;
    }
    // The .torrent file and the data stay on disk.
    m_vars->torrents.erase(record);
    return true;
}

bool MyFrame::prompt_remove_torrent(std::vector<bt_vars>::iterator record)
{
    if (!ask(this, "A torrent, " + record->filename + ", is interfering with this operation.\nIt will now be removed.",
             "Torrent Conflict"))
        return false;
    return remove_torrent(record);
}

bool MyFrame::UpdateManagedTorrent(const bt_vars* bt, std::string& err)
{
    if (!bt->managed)
    {
        err = "Torrent is not managed";
        return false;
    }
    if (!bt->outdated)
    {
        err = "Torrent doesn't need to be updated";
        return false;
    }
    // The torrent is looked up by file name first, then by infohash.
    const ctrl_torrent* torrent = control_find_torrent_name(g_control_xml, bt->filename);
    if (!torrent)
        torrent = control_find_torrent(g_control_xml, bt->infohash);
    if (!torrent)
    {
        err = "Unable to locate managed torrent";
        return false;
    }
    // bt may point into the list that the download changes.
    return do_download(torrent);
}

void MyFrame::UpdateManagedTorrents()
{
    // Each outdated torrent is handed to UpdateManagedTorrent, and its message is dropped.
    renew_outdated_torrents(m_vars->torrents,
                            [this](const bt_vars& bt)
                            {
                                std::string err;
                                return UpdateManagedTorrent(&bt, err);
                            });
}

void MyFrame::show_download_status(const ctrl_version* ver, const char* title)
{
    ready_notice_pending = true;
    // Setting this lets later versions in the same start skip the download question.
    download_confirmed = true;
    const ctrl_torrent* torrent = control_find_torrent(g_control_xml, ver->infohash);
    if (!torrent || !g_xfer_control)
    {
        do_error("Unexpected failure in show_download_status()");
        return;
    }
    CXferProgress dialog(this, ver, title, torrent, *g_xfer_control, *this);
    // g_xfer_progress points at this stack dialog only while it is modal and is cleared when it
    // closes.
    g_xfer_progress = &dialog;
    dialog.ShowModal();
    g_xfer_progress = nullptr;
}

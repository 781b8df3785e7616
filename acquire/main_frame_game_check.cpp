// The main window's "Verify Game Files": the check behind the two-bar
// dialog, the download of what it found bad through the same questions,
// torrents and progress dialog as a start, and the closing box. What is
// checked and what the box says are decided in game_files_check.
#include "acquire/autodownload_rules.h"
#include "acquire/dialog_progress_sink.h"
#include "acquire/game_files_check.h"
#include "acquire/piece_check.h"
#include "app/main_frame.h"
#include "bt/resume_file.h"
#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "transfer/dual_progress.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace
{
game_files_check check_with_dialog(MyFrame& frame, const std::vector<checked_file>& files,
                                   const piece_judge& pieces_for)
{
    game_files_check check;
    with_verify_dialog(&frame,
                       [&](dual_progress_sink& sink) { check = check_files_now(files, sink, frame, pieces_for); });
    return check;
}

// With BitTorrent verification the torrents' piece hashes judge the files
// they carry: each version's .torrent as it was last fetched. A version
// whose .torrent is not at hand goes by the control file's MD5.
class piece_judges
{
public:
    piece_judges(const std::vector<const ctrl_version*>& versions, bool bt_verify)
    {
        for (const ctrl_version* ver : versions)
        {
            const ctrl_torrent* torrent =
                bt_verify && !ver->infohash.empty() ? control_find_torrent(g_control_xml, ver->infohash) : nullptr;
            if (!torrent)
                continue;
            auto pieces = std::make_unique<torrent_pieces>();
            std::string err;
            if (pieces->load_file(make_torrent_fullpath(*torrent), torrent->savedir, torrent->infohash, err))
                m_by_version[ver] = std::move(pieces);
        }
    }
    piece_judge judge() const
    {
        return [this](const checked_file& f) -> const torrent_pieces*
        {
            auto it = m_by_version.find(f.ver);
            return it == m_by_version.end() ? nullptr : it->second.get();
        };
    }

private:
    std::map<const ctrl_version*, std::unique_ptr<torrent_pieces>> m_by_version;
};
} // namespace

std::vector<start_version> MyFrame::selected_game_versions()
{
    const ctrl_version* disc_version = nullptr;
    const disc_vars* dv = get_active_discvars(); // reports a missing entry itself
    // Without a version in the control file there is nothing to check the
    // disc against; a start says why.
    if (dv && dv->ldp_type == LDP_VIRTUAL && dv->autodownload)
        disc_version = get_active_disc_version();
    return versions_for_start(g_control_xml, disc_version, selected_game_version());
}

bool MyFrame::repair_version(const ctrl_version* ver, const char* title, std::string& why)
{
    if (!m_vars->use_torrent.get_enabled())
    {
        why = NOT_REPAIRED_NO_AUTODOWNLOAD;
        return false;
    }
    const ctrl_torrent* torrent = ver->infohash.empty() ? nullptr : control_find_torrent(g_control_xml, ver->infohash);
    if (!torrent)
    {
        why = NOT_REPAIRED_NO_TORRENT;
        return false;
    }
    if (!confirm_download(ver, title))
    {
        why = NOT_REPAIRED_DECLINED;
        return false;
    }
    std::vector<bt_vars>& torrents = m_vars->torrents;
    auto running =
        std::find_if(torrents.begin(), torrents.end(),
                     [&](const bt_vars& bt) { return bt.active && bt.managed && bt.infohash == torrent->infohash; });
    if (running != torrents.end() && !remove_torrent(running))
    {
        why = NOT_REPAIRED_NOT_STARTED;
        return false;
    }
    // A torrent that seeded while its files were damaged wrote a resume file
    // at closing that vouches for the damaged bytes: without it the torrent
    // checks every piece again.
    std::remove(resume_file_path(torrent->savedir, torrent->infohash).c_str());
    if (!start_download(ver))
    {
        why = NOT_REPAIRED_NOT_STARTED;
        return false;
    }
    unsigned status = get_autodownload_status(ver);
    if (status == STATUS_DOWNLOADING)
    {
        show_download_status(ver, title);
        status = get_autodownload_status(ver);
    }
    if (status != STATUS_READY)
    {
        why = NOT_REPAIRED_NOT_FINISHED;
        return false;
    }
    return true;
}

void MyFrame::OnVerifyGameFiles(wxCommandEvent&)
{
    const std::vector<start_version> selected = selected_game_versions();
    std::vector<const ctrl_version*> versions;
    for (const start_version& v : selected)
        versions.push_back(v.version);
    download_confirmed = false;

    const piece_judges judges(versions, UseBTVerify());
    game_files_check check = check_with_dialog(*this, files_of_versions(versions), judges.judge());
    if (!check.cancelled)
    {
        // The game is not started from here: the next Start need not say
        // that it is ready.
        const bool notice = ready_notice_pending;
        for (size_t v : versions_to_repair(check))
        {
            std::string why;
            if (!repair_version(selected[v].version, selected[v].title, why))
                mark_not_repaired(check, v, why);
        }
        ready_notice_pending = notice;
        // What came back is hashed once more: it is called repaired only
        // when the control file agrees, and its record is fresh.
        const std::vector<checked_file> again = repaired_files(check);
        if (!again.empty())
            apply_recheck(check, check_with_dialog(*this, again, judges.judge()));
    }
    const check_summary summary = summarize_check(check);
    wxMessageBox(to_wx(summary.text), to_wx(summary.caption),
                 wxOK | (summary.error ? wxICON_ERROR : wxICON_INFORMATION), this);
}

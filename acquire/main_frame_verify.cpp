// The main window's side of the file verification: the question, the
// two-bar dialog and the error boxes around the check in file_verify.
#include "acquire/dialog_progress_sink.h"
#include "acquire/file_verify.h"
#include "app/main_frame.h"
#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "transfer/dual_progress.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

// Piece hashes are the judge only when torrents are on as well; with either option off, the
// control file's MD5 is used.
bool MyFrame::UseBTVerify()
{
    return m_vars->use_torrent.get_enabled() && m_vars->use_bt_verify.get_enabled();
}

bool MyFrame::get_file_md5(const std::string& path, unsigned char* md5, unsigned long long& mtime,
                           unsigned long long& done_total, CDualProgress* progress)
{
    // Wraps the CDualProgress so the free function can report to it; progress is dereferenced, so
    // it must not be null.
    dialog_sink sink(*progress);
    // uint64_t locals carry the values through, since the parameters are unsigned long long
    // references.
    uint64_t modified = 0;
    uint64_t total = done_total;
    const bool ok = ::get_file_md5(path, md5, modified, total, sink, *this);
    mtime = modified;
    done_total = total;
    return ok;
}

bool MyFrame::do_verify(const ctrl_version* ver, bool& aborted)
{
    aborted = false;
    // A null version is a plain failure, with aborted left false.
    if (!ver)
        return false;
    bool result = false;
    with_verify_dialog(this,
                       [&](dual_progress_sink& sink) { result = verify_version_files(*ver, sink, *this, aborted); });
    return result;
}

bool MyFrame::prompt_verify(const ctrl_version* ver, const char* title, bool& aborted)
{
    aborted = false;
    // The question is asked once: after an OK, verify_confirmed skips it on later calls. Cancel
    // sets aborted and checks nothing.
    if (!verify_confirmed &&
        wxMessageBox("OMBRIX will now verify its files.",
                     to_wx(std::string(title ? title : "") + " Verification Needed"), wxOK | wxCANCEL, this) != wxOK)
    {
        aborted = true;
        return false;
    }
    verify_confirmed = true;
    return do_verify(ver, aborted);
}

/*
 * A toolkit timer that serves as transfer_core's host. Each tick pumps the core and then sets the
 * timer's period from the core. It shows the port-test notice when one is asked for, and refreshes
 * the transfers window, progress dialog and connection log at most once per REFRESH_MS. Its other
 * operations forward to the core; closes run behind a modal "Please Wait" dialog. The dialogs it
 * opens are tracked in globals, and each dialog it creates is given the address of its global.
 */
#include "transfer/xfer_control.h"
#include "build_settings.h"

#include "options/the_vars.h"
#include "support/qor_timer.h"
#include "transfer/completed_files_dialog.h"
#include "transfer/connect_log_window.h"
#include "transfer/firewall_check.h"
#include "transfer/port_test.h"
#include "transfer/transfer_shell.h"
#include "transfer/xfer_frame.h"

#include <wx/dialog.h>
#include <wx/progdlg.h>

XferControl* g_xfer_control = nullptr;
wxDialog* g_xfer_progress = nullptr;
CFirewallNotice* g_firewall_notice = nullptr;
CCompletedFiles* g_dlgCompletedFiles = nullptr;
// Starts from the build setting.
std::string g_strWebHost = OMBRIX_WEB_HOST;
std::string g_strListenAddress;

namespace
{
const uint32_t REFRESH_MS = 1000;
} // namespace

// The header declares m_web_host before m_core, so the web host is set before the core can start a
// port test. The constructor's apply may already start this timer through start_pump.
XferControl::XferControl(the_vars& vars, const ctrl_main& ctrl, transfer_shell& shell,
                         const std::string& listen_address, const std::string& web_host)
    : m_vars(vars), m_shell(shell), m_web_host(web_host), m_core(vars, ctrl, *this)
{
    m_core.set_listen_address(listen_address);
    apply_cur_vars();
}

XferControl::~XferControl()
{
    Shutdown();
}

bool XferControl::apply_cur_vars()
{
    return m_core.apply_cur_vars();
}

void XferControl::Init()
{
    m_core.init();
}

void XferControl::Notify()
{
    const uint32_t now = refresh_timer();
    // The gap is measured only from the second tick on, since the first has no earlier tick.
    if (m_ticks++ > 0)
        m_longest_gap = std::max(m_longest_gap, get_elapsed_ms(m_last_tick));
    m_last_tick = now;

    m_core.pump_tick();
    set_period(m_core.pump_period_ms());

    // exchange clears the request as it reads it, so each request shows the notice once; an open
    // notice is reused.
    if (g_bNeedFirewallNotice.exchange(false))
    {
        if (!g_firewall_notice)
            g_firewall_notice = new CFirewallNotice(wxPoint(100, 100), wxSize(300, 300), GetGroup().get_listen_port(),
                                                    &g_firewall_notice, g_bFirewallPresent, m_web_host);
        g_firewall_notice->Show();
    }

    // A last_refresh_ms of 0 means refresh now. A timer reading of 0 is stored as 1 so that it is
    // not taken for that mark.
    if (last_refresh_ms == 0 || get_elapsed_ms(last_refresh_ms) >= REFRESH_MS)
    {
        refresh();
        last_refresh_ms = refresh_timer();
        if (last_refresh_ms == 0)
            last_refresh_ms = 1;
    }
}

void XferControl::refresh()
{
    XferFrame* frame = m_shell.get_xfer_frame();
    unsigned selected = 0;
    // The selected row is matched against the record's index in the model's torrent list.
    const bool have_selection = frame && frame->get_selected_idx(selected);
    bool shown = false;
    // The totals are kept whether or not a window shows them.
    m_core.refresh_records(
        [&](size_t index, const torrent_stats& stats)
        {
            if (have_selection && index == selected)
            {
                frame->refresh_stats(stats, m_vars.torrents[index].infohash);
                shown = true;
            }
        });
    if (frame)
    {
        // No statistics were shown when the selected record is not running, so the pane is
        // cleared.
        if (!shown)
            frame->clear_stats();
        if (GetGroup().get_group_stats(group_stats))
            frame->refresh_group_stats(group_stats);
        frame->refresh_torrents();
    }
    if (g_xfer_progress)
        g_xfer_progress->Update();
    if (connect_log)
    {
        std::list<std::string> lines;
        if (GetGroup().get_connect_log(lines, connect_log_infohash))
            connect_log->Update(lines);
    }
}

bool XferControl::OpenTorrentFile(bt_vars* bt, std::string& err)
{
    const bool opened = m_core.open_torrent_file(*bt, err);
    // Its files are opened and checked at once, not after a tick at rest.
    if (opened)
        set_period(engine_pump::TICK_MS);
    return opened;
}

namespace
{
// A close waits for the tracker to hear of it.
template <class F> bool behind_please_wait(wxWindow* parent, F close)
{
    // wxPD_AUTO_HIDE hides the dialog once Update reaches its maximum of 100, right after the
    // close returns.
    wxProgressDialog dlg("Waiting", "Please Wait", 100, parent, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    const bool ok = close();
    dlg.Update(100);
    return ok;
}
} // namespace

bool XferControl::CloseTorrentFile(bt_vars* bt, wxWindow* parent, std::string& err)
{
    return behind_please_wait(parent, [&] { return m_core.close_torrent_file(*bt, err); });
}

bool XferControl::CloseToRecheck(bt_vars* bt, const std::vector<std::string>& paths, wxWindow* parent, std::string& err)
{
    return behind_please_wait(parent, [&] { return m_core.close_to_recheck(*bt, paths, err); });
}

bool XferControl::UpdateStats(bt_vars* bt)
{
    torrent_stats stats;
    return m_core.update_stats(*bt, stats);
}

bool XferControl::UpdateStats(const bt_vars* bt, torrent_stats& stats)
{
    return m_core.update_stats(*bt, stats);
}

std::string XferControl::GetFilePieceBits(const std::string& filename, const bt_vars* bt)
{
    return m_core.get_file_piece_bits(filename, *bt);
}

bool XferControl::SetTempGlobals()
{
    return m_core.set_temp_globals();
}

bool XferControl::SetPiecePriorityStrategy(piece_priority_strategy strategy, const std::string& infohash)
{
    return m_core.set_piece_priority_strategy(strategy, infohash);
}

bool XferControl::SetRelevantBits(const std::string& bits, const std::string& infohash)
{
    return m_core.set_relevant_bits(bits, infohash);
}

void XferControl::CreateCompletedList(std::list<filelist>& out)
{
    out = m_core.create_completed_list();
}

void XferControl::UpdateCompletedFileInfo()
{
    m_core.update_completed_file_info();
}

bool XferControl::BeginShutdown()
{
    return m_core.begin_shutdown();
}

void XferControl::Shutdown()
{
    // The timer is stopped before the core's shutdown, so no tick steps a group that is being
    // destroyed.
    DestroyConnectLog();
    Stop();
    m_core.shutdown();
}

void XferControl::SelectionWasUpdated()
{
    // Zero makes the next tick refresh at once, so the new selection's statistics show.
    last_refresh_ms = 0;
}

void XferControl::ShowCompletedFiles(wxWindow* parent, const unsigned char* bits, const std::string& infohash)
{
    std::list<filestatus> files;
    if (!GetGroup().get_file_percentages(bits, files, infohash))
        return;
    // An open dialog is refilled rather than a second one created.
    if (g_dlgCompletedFiles)
        g_dlgCompletedFiles->UpdateList(files);
    else
        g_dlgCompletedFiles = new CCompletedFiles(parent, files, &g_dlgCompletedFiles);
    g_dlgCompletedFiles->Show();
    g_dlgCompletedFiles->Raise();
}

void XferControl::ShowConnectLog(wxWindow*, const std::string& infohash)
{
    // The hash is recorded even when get_connect_log fails, so the refreshes ask for that torrent
    // from then on.
    if (connect_log && connect_log_infohash != infohash)
        connect_log->Clear(); // another torrent's lines
    connect_log_infohash = infohash;
    std::list<std::string> lines;
    if (!GetGroup().get_connect_log(lines, infohash))
        return;
    if (connect_log)
        connect_log->Update(lines);
    else
        connect_log = new CConnectLog(wxPoint(60, 60), wxSize(600, 400), lines, this);
    connect_log->Show();
    connect_log->Raise();
}

void XferControl::DestroyConnectLog()
{
    if (!connect_log)
        return;
    CConnectLog* log = connect_log;
    // The pointer is cleared before the window is destroyed, so ConnectLogClosed and refresh no
    // longer see it.
    connect_log = nullptr;
    // The window goes at the next idle time, maybe after the controller.
    log->detach();
    log->Destroy();
}

void XferControl::ConnectLogClosed(CConnectLog* log)
{
    // A window that is no longer the current log leaves the pointer alone.
    if (connect_log == log)
        connect_log = nullptr;
}

void XferControl::report_error(const std::string& text)
{
    m_shell.do_error(text);
}

void XferControl::transfers_switched_off()
{
    m_shell.KillXferFrame();
    DestroyConnectLog();
    Stop();
}

void XferControl::start_pump()
{
    Start(static_cast<int>(engine_pump::TICK_MS), wxTIMER_CONTINUOUS);
}

void XferControl::set_period(uint32_t ms)
{
    // Only a running timer is restarted, so a pump stopped by switching off is not started again.
    if (IsRunning() && GetInterval() != static_cast<int>(ms))
        Start(static_cast<int>(ms), wxTIMER_CONTINUOUS);
}

bool XferControl::port_test_started() const
{
    return g_bFirewallChecked;
}

void XferControl::start_port_test(unsigned port, bool previously_failed)
{
    // The flag is set before the thread starts, so even a thread that fails to start counts as the
    // run's one test. The failed thread object is deleted here.
    g_bFirewallChecked = true;
    auto* check = new CFirewallCheck(port, m_web_host, previously_failed);
    if (check->Create() != wxTHREAD_NO_ERROR || check->Run() != wxTHREAD_NO_ERROR)
        delete check;
}

void XferControl::take_port_test_verdict(bool& firewall_test_failed)
{
    ::take_port_test_verdict(firewall_test_failed);
}

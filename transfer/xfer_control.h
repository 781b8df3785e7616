// The transfer controller as the loader runs it: the toolkit timer that
// pumps the engine on the GUI thread every 25 ms (every 500 ms while the
// engine is at rest) and refreshes the transfers window, the download
// progress dialog and the connection log once a second, the windows the
// controller opens (connection log, completed files, the port-test notice),
// and the controller's operations for the rest of the loader. Decisions and
// the engine live in transfer_core; the main window it reports to and
// whose transfers window it refreshes comes in as a transfer_shell.
#pragma once

#include "transfer/transfer_core.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>
#include <wx/timer.h>

class CCompletedFiles;
class CConnectLog;
class CFirewallNotice;
class transfer_shell;
class wxDialog;
class wxWindow;

class XferControl : public wxTimer, private transfer_core::host
{
public:
    // The controller over the option model's torrents and transfer options
    // and the control file's managed torrents. listen_address restricts the
    // listening socket (tests listen on loopback only; empty: every
    // address); web_host ("host[:port]") serves the port test and its help
    // page.
    XferControl(the_vars& vars, const ctrl_main& ctrl, transfer_shell& shell, const std::string& listen_address,
                const std::string& web_host);
    ~XferControl() override;

    bool apply_cur_vars();
    void Init();
    void Notify() override;

    bool OpenTorrentFile(bt_vars* bt, std::string& err);
    // Closes the torrent behind a small "Please Wait" dialog.
    bool CloseTorrentFile(bt_vars* bt, wxWindow* parent, std::string& err);
    // The same, and its next opening hashes again the pieces under these
    // files (see transfer_core::close_to_recheck).
    bool CloseToRecheck(bt_vars* bt, const std::vector<std::string>& paths, wxWindow* parent, std::string& err);
    // Fetches the record's statistics; GetStats then returns them.
    bool UpdateStats(bt_vars* bt);
    bool UpdateStats(const bt_vars* bt, torrent_stats& stats);
    // The record's last statistics (zero when it is not running).
    const torrent_stats& GetStats(const bt_vars& bt) const { return m_core.stats_of(bt); }
    std::string GetFilePieceBits(const std::string& filename, const bt_vars* bt);
    bool SetTempGlobals();
    bool SetPiecePriorityStrategy(piece_priority_strategy strategy, const std::string& infohash);
    bool SetRelevantBits(const std::string& bits, const std::string& infohash);
    void CreateCompletedList(std::list<filelist>& out);
    void UpdateCompletedFileInfo();
    bool BeginShutdown();
    void Shutdown();
    void SelectionWasUpdated();

    void ShowCompletedFiles(wxWindow* parent, const unsigned char* bits, const std::string& infohash);
    void ShowConnectLog(wxWindow* parent, const std::string& infohash);
    void DestroyConnectLog();
    // The connection-log window tells the controller that it goes.
    void ConnectLogClosed(CConnectLog* log);
    CConnectLog* GetConnectLog() const { return connect_log; }

    const std::string& web_host() const { return m_web_host; }
    qor_torrent_group& GetGroup() { return m_core.group(); }
    const torrent_group_stats& GetGroupStats() const { return group_stats; }
    transfer_core& core() { return m_core; }

    // Timer ticks so far and the longest gap between two of them (ms), for
    // the benchmarks.
    uint64_t tick_count() const { return m_ticks; }
    uint32_t longest_tick_gap() const { return m_longest_gap; }
    void reset_tick_gaps() { m_longest_gap = 0; }

private:
    void report_error(const std::string& text) override;
    void transfers_switched_off() override;
    void start_pump() override;
    // Restarts the running timer with this period when it has another.
    void set_period(uint32_t ms);
    bool port_test_started() const override;
    void start_port_test(unsigned port, bool previously_failed) override;
    void take_port_test_verdict(bool& firewall_test_failed) override;
    void refresh();

    the_vars& m_vars;
    transfer_shell& m_shell;
    const std::string m_web_host;
    transfer_core m_core;
    uint32_t last_refresh_ms = 0; // 0: refresh at the next tick
    torrent_group_stats group_stats;
    CConnectLog* connect_log = nullptr;
    std::string connect_log_infohash;
    uint64_t m_ticks = 0;
    uint32_t m_last_tick = 0;
    uint32_t m_longest_gap = 0;
};

// The controller of this process (created at the end of the start-up).
extern XferControl* g_xfer_control;
// The open download progress dialog, refreshed through its Update() once a
// second, or null.
extern wxDialog* g_xfer_progress;
// The port-test notice and the completed-files dialog, when open.
extern CFirewallNotice* g_firewall_notice;
extern CCompletedFiles* g_dlgCompletedFiles;

// The local address the loader's controller listens on ("" for every
// address); tests keep it on loopback.
extern std::string g_strListenAddress;

// The web site's host ("host[:port]") that serves the port test and its help
// page: the build setting, unless the loader's options name another.
extern std::string g_strWebHost;

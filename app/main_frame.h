// The loader's main window and the hub of the program: the game list, the
// selected game's picture, Start and Configure, the menus that open every
// other window, and the selection logic that the other components ask for
// the current game, version, disc and disc version. Decisions (the disc
// list, the command line) are made by plain functions; this class gathers
// the selection, calls them and shows the results.
#pragma once

#include "options/game_selection.h"
#include "transfer/transfer_shell.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <wx/frame.h>

class wxButton;
class wxBitmapButton;
class wxListBox;
class wxMenu;
class wxMenuBar;
class wxPanel;
class wxProgressDialog;
class CDualProgress;
class MyCanvas;
class qor_buf;
struct cfg_gamever;
struct cfg_gamecfg;
struct bt_vars;
struct ctrl_torrent;
struct ctrl_version;
struct game_vars;
struct disc_vars;
struct conf_vars;
struct dyn_disc_vars;
struct the_vars;
struct bt_vars;
class XferFrame;
struct download_outcome;
struct start_version;
struct update_host;

// The window ids of the menus and controls.
enum
{
    ID_QUIT = 1,
    ID_MINIMIZE = 2,
    ID_OPEN_TORRENT = 3,
    ID_PREFERENCES = 4,
    ID_ABOUT = 5,
    ID_OMBRIX_CHANGELOG = 6,
    ID_LOADER_CHANGELOG = 7,
    ID_WEB_SITE = 8,
    ID_DOCUMENTATION = 9,
    ID_GAME_LIST = 10,
    ID_START = 11,
    ID_DONATE = 13,
    ID_CONFIG = 14,
    ID_VIEW_LOG = 15,
    ID_TRANSFERS = 16,
    ID_VERIFY_FILES = 17
};

class MyFrame : public wxFrame, public transfer_shell, public game_selection
{
public:
    MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MyFrame() override;

    // The current selection. The getters return null when there is none.
    game_vars* get_active_gamevars() override;
    const cfg_gamever* get_active_game_version(unsigned i) override;
    const cfg_gamecfg* get_active_gamever_cfg(unsigned i) override;
    conf_vars* get_confvars(const std::string& name) override;
    void RebuildDiscList(std::vector<dyn_disc_vars>& out, const cfg_gamever& version) override;
    dyn_disc_vars* get_active_dyn_disc_vars();
    disc_vars* get_active_discvars();
    const ctrl_version* get_active_disc_version();
    // The options dialog changes versions and discs: the next look-up rebuilds.
    void invalidate_disc_list() { disc_list_valid = false; }

    void do_error(const std::string& text) override;
    void do_notify(const std::string& text) override;

    bool load_prefs_file();
    bool save_prefs_file();
    void apply_the_vars();
    bool do_shutdown_w_dialog(wxProgressDialog* dlg, unsigned phase, unsigned range);
    void BuildOmbInputIni(const game_vars* gv);

    // What the transfer controller and its windows ask of the main window.
    void KillXferFrame() override;
    void XferFrameDying() override { xfer_frame = nullptr; }
    XferFrame* get_xfer_frame() const override { return xfer_frame; }
    bool UpdateManagedTorrent(const bt_vars* bt, std::string& err) override;

    // Part of the start sequence, after the preferences: fetch the update
    // pointer and control files and check for a loader update. True when a
    // newer loader waits to be installed at exit.
    bool check_for_updates();
    // What the self-update goes through: this window, its boxes and
    // download_file.
    update_host updates();

    // Downloads (acquire/main_frame_download.cpp). download_file fetches one
    // file of at most max_length bytes behind a progress dialog with an
    // abort button (a conditional request with use_cache; the answer's date
    // and any refusal go to outcome, and recording the date is the caller's
    // job); the others fetch the signed steering files through the package
    // cache.
    bool download_file(const char* url, std::string title, std::string& data, bool use_cache, uint64_t max_length,
                       download_outcome* outcome = nullptr);
    bool download_and_decrypt(const std::string& url, qor_buf& out, const std::string& title, std::string& err);
    bool load_ctrlptr_file(std::string& err);
    bool load_control_file(std::string& err);
    // The end of the start sequence: the transfer controller and the
    // managed torrents.
    void start_transfers();

    // Verification (acquire/main_frame_verify.cpp): the full MD5 check of a
    // version's files behind the two-bar dialog, asked once per start.
    bool UseBTVerify();
    bool get_file_md5(const std::string& path, unsigned char* md5, unsigned long long& mtime,
                      unsigned long long& done_total, CDualProgress* progress);
    bool do_verify(const ctrl_version* ver, bool& aborted);
    bool prompt_verify(const ctrl_version* ver, const char* title, bool& aborted);
    // "Verify Game Files" (acquire/main_frame_game_check.cpp): the selected
    // game's files checked now, what is bad fetched again without starting
    // the game. repair_version is false with why when it could not fetch.
    bool repair_version(const ctrl_version* ver, const char* title, std::string& why);
    // The user agreed to a verification during this start attempt.
    bool verify_confirmed = false;

    // Auto-download (acquire/main_frame_autodownload.cpp): what a version
    // still needs, the questions, the .torrent fetch and the managed
    // torrents. Statuses are those of acquire/md5_cache.h.
    bool update_helper(const ctrl_version* ver, const char* title);
    unsigned get_autodownload_status(const ctrl_version* ver);
    int check_req_dl_files(const ctrl_version* ver, const ctrl_torrent* torrent, bt_vars* bt);
    bool get_relevant_file_bits(const ctrl_version* ver, const ctrl_torrent* torrent, const std::string& infohash,
                                std::string& bits) override;
    bool prompt_download(const ctrl_version* ver, const char* title);
    // prompt_download in its two halves: the questions, then the fetch.
    bool confirm_download(const ctrl_version* ver, const char* title);
    bool start_download(const ctrl_version* ver);
    bool do_download(const ctrl_torrent* torrent);
    bool download_torrent(const ctrl_torrent* torrent);
    bool OpenTorrent(const std::string& path, const std::string& savedir, const std::string& infohash, bool managed,
                     std::string& err);
    bool remove_torrent(std::vector<bt_vars>::iterator record);
    bool prompt_remove_torrent(std::vector<bt_vars>::iterator record);
    // Renews every outdated managed torrent (at start-up).
    void UpdateManagedTorrents();
    void show_download_status(const ctrl_version* ver, const char* title);
    // The running record of the version's torrent when it stopped because
    // it cannot keep its files (its status says why), else null.
    bt_vars* failed_torrent_of(const ctrl_version* ver);
    // The download progress was shown during this start attempt: no second
    // question.
    bool download_confirmed = false;
    // A download question was asked in this process: the next ones say "more".
    static bool asked_before;

    // Set by the auto-download after files were fetched: Start asks first.
    bool ready_notice_pending = false;
    // The command line of the last start.
    std::vector<std::string> cmdline;

    // Handlers (also called by tests through ProcessCommand).
    void OnQuit(wxCommandEvent& event);
    void OnMinimize(wxCommandEvent& event);
    void OnOpenTorrent(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnOmbrixChangelog(wxCommandEvent& event);
    void OnOmbrixLoaderChangelog(wxCommandEvent& event);
    void OnWebSite(wxCommandEvent& event);
    void OnDocumentation(wxCommandEvent& event);
    void OnSelected(wxCommandEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnDonate(wxCommandEvent& event);
    void OnConfig(wxCommandEvent& event);
    void OnVerifyGameFiles(wxCommandEvent& event);
    void OnViewLog(wxCommandEvent& event);
    void OnTransfers(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxListBox* game_list = nullptr;
    wxButton* start_button = nullptr;
    wxButton* config_button = nullptr;
    wxBitmapButton* donate_button = nullptr;
    MyCanvas* game_canvas = nullptr;
    MyCanvas* logo_canvas = nullptr;

private:
    void build_menus();
    void build_controls();
    void grow_to_contents();
    void OnSizeKeepContents(wxSizeEvent& event);
    void show_selected_game();
    // The catalogue's version of the selected game, or null.
    const cfg_gamever* selected_game_version();
    // The control-file versions that a start of the selected game would
    // make ready, each with the title its questions carry.
    std::vector<start_version> selected_game_versions();
    // Runs ./ombrix with cmdline and waits for it; reports how it ended.
    void run_emulator(wxProgressDialog& dlg);

    // Seams for components that hook into the start of a game and the
    // transfer engine; see main_frame_seams.cpp.
    bool UpdateDependencies();
    bool transfers_begin_shutdown();
    void transfers_update_completed_files();
    void transfers_shutdown();
    void transfers_restart();
    // At exit: the windows around the transfers close first, and the
    // controller goes last.
    void transfers_close_windows();
    void transfers_end();
    // download_file as the steering-file fetch calls it.
    std::function<bool(const std::string&, const std::string&, std::string&, bool, uint64_t, download_outcome&)>
    frame_downloader();

    the_vars* m_vars;
    wxPanel* panel = nullptr;
    wxMenu* menu_file = nullptr;
    wxMenu* menu_game = nullptr;
    wxMenu* menu_help = nullptr;
    wxMenuBar* menu_bar = nullptr;
    XferFrame* xfer_frame = nullptr;
    std::vector<dyn_disc_vars> dyn_discs;
    bool disc_list_valid = false;
    wxSize m_grown_to; // the last size asked for so the contents fit
};

extern MyFrame* g_mainframe;

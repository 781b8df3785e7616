/*
 * Main window: a game list, the game's picture, donate, start and configure buttons, a logo, and
 * menus bound to handlers. The selection helpers walk from m_vars->selected_game through that
 * game's selected version to catalogue entries, the disc list, disc settings and the control-file
 * version; each returns null when an index is out of range. The disc list is built lazily and
 * marked stale by OnSelected and OnConfig. Closing shuts down the transfer windows and saves the
 * preferences behind a progress dialog, then destroys the window. g_mainframe points at the frame
 * while it exists.
 */
#include "app/main_frame.h"
#include "build_settings.h"

#include "app/my_canvas.h"
#include "gui/app_paths.h"
#include "gui/desktop_open.h"
#include "gui/wx_text.h"
#include "options/disc_list.h"
#include "options/my_config.h"
#include "options/prefs.h"
#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "support/qor_io.h"
#include "transfer/port_test.h"
#include "update/version.h"

#include <algorithm>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>

// Set by the constructor and cleared by the destructor only while it still points at that frame.
MyFrame* g_mainframe = nullptr;

namespace
{
// The web site's host is a build setting; the page paths are ours.
const char WEB_SITE_URL[] = "https://" OMBRIX_WEB_HOST "/";
const char DOCUMENTATION_URL[] = "https://" OMBRIX_WEB_HOST "/docs/loader/";
const char DONATE_URL[] = "https://" OMBRIX_WEB_HOST "/donate/";

// Image readers are registered once per process, before the first picture.
void ensure_image_handlers()
{
    // The static flag makes later calls return at once, and FindHandler keeps a handler already
    // added in this process from being added twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}
} // namespace

MyFrame::MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE), m_vars(&g_the_vars)
{
    // Set before any controls or bindings are built.
    g_mainframe = this;
    ensure_image_handlers();
    build_menus();
    build_controls();

    // List positions equal catalogue game indices, so selected_game indexes the list,
    // g_config_xml.games and m_vars->games alike.
    for (const cfg_game& game : g_config_xml.games)
        game_list->Append(to_wx(game.name));
    build_the_vars(*m_vars, g_config_xml);
    // Problems in the preferences that do not stop reading show in this window.
    g_prefs.set_report(this);

    // With an empty catalogue, starting, configuring and verifying stay disabled.
    bool have_games = !g_config_xml.games.empty();
    start_button->Enable(have_games);
    config_button->Enable(have_games);
    menu_game->Enable(ID_START, have_games);
    menu_game->Enable(ID_CONFIG, have_games);
    menu_game->Enable(ID_VERIFY_FILES, have_games);

    // ID_START and ID_CONFIG are bound for both menu and button events, because each button shares
    // its menu item's ID.
    Bind(wxEVT_MENU, &MyFrame::OnQuit, this, ID_QUIT);
    Bind(wxEVT_MENU, &MyFrame::OnMinimize, this, ID_MINIMIZE);
    Bind(wxEVT_MENU, &MyFrame::OnOpenTorrent, this, ID_OPEN_TORRENT);
    Bind(wxEVT_MENU, &MyFrame::OnPreferences, this, ID_PREFERENCES);
    Bind(wxEVT_MENU, &MyFrame::OnAbout, this, ID_ABOUT);
    Bind(wxEVT_MENU, &MyFrame::OnOmbrixChangelog, this, ID_OMBRIX_CHANGELOG);
    Bind(wxEVT_MENU, &MyFrame::OnOmbrixLoaderChangelog, this, ID_LOADER_CHANGELOG);
    Bind(wxEVT_MENU, &MyFrame::OnWebSite, this, ID_WEB_SITE);
    Bind(wxEVT_MENU, &MyFrame::OnDocumentation, this, ID_DOCUMENTATION);
    Bind(wxEVT_LISTBOX, &MyFrame::OnSelected, this, ID_GAME_LIST);
    Bind(wxEVT_MENU, &MyFrame::OnStart, this, ID_START);
    Bind(wxEVT_BUTTON, &MyFrame::OnStart, this, ID_START);
    Bind(wxEVT_BUTTON, &MyFrame::OnDonate, this, ID_DONATE);
    Bind(wxEVT_MENU, &MyFrame::OnConfig, this, ID_CONFIG);
    Bind(wxEVT_MENU, &MyFrame::OnVerifyGameFiles, this, ID_VERIFY_FILES);
    Bind(wxEVT_BUTTON, &MyFrame::OnConfig, this, ID_CONFIG);
    Bind(wxEVT_MENU, &MyFrame::OnViewLog, this, ID_VIEW_LOG);
    Bind(wxEVT_MENU, &MyFrame::OnTransfers, this, ID_TRANSFERS);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
}

MyFrame::~MyFrame()
{
    // The preferences stop reporting to this window before it goes away.
    g_prefs.set_report(nullptr);
    if (g_mainframe == this)
        g_mainframe = nullptr;
}

void MyFrame::build_menus()
{
    menu_file = new wxMenu;
    menu_file->Append(ID_OPEN_TORRENT, "&Open any .torrent");
    menu_file->AppendSeparator();
    menu_file->Append(ID_VIEW_LOG, "View OMBRIX &Log File (ombrix_log.txt)");
    menu_file->Append(ID_TRANSFERS, "&View Transfers");
    menu_file->AppendSeparator();
    menu_file->Append(ID_PREFERENCES, "&Preferences");
    menu_file->AppendSeparator();
    menu_file->Append(ID_MINIMIZE, "&Close");
    menu_file->Append(ID_QUIT, "E&xit");

    menu_game = new wxMenu;
    menu_game->Append(ID_START, "&Start the game");
    menu_game->Append(ID_VERIFY_FILES, "&Verify Game Files");
    menu_game->AppendSeparator();
    menu_game->Append(ID_CONFIG, "&Configure OMBRIX options");

    menu_help = new wxMenu;
    menu_help->Append(ID_OMBRIX_CHANGELOG, "Ombrix &Changelog");
    menu_help->Append(ID_LOADER_CHANGELOG, "Ombrix&Loader Changelog");
    menu_help->Append(ID_DOCUMENTATION, "Ombrix &Documentation");
    menu_help->Append(ID_WEB_SITE, "Ombrix &Web Site");
    menu_help->AppendSeparator();
    menu_help->Append(ID_ABOUT, "&About Ombrix Loader");

    menu_bar = new wxMenuBar;
    menu_bar->Append(menu_file, "&File");
    menu_bar->Append(menu_game, "&Game");
    menu_bar->Append(menu_help, "&Help");
    SetMenuBar(menu_bar);
}

void MyFrame::build_controls()
{
    panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    game_list = new wxListBox(panel, ID_GAME_LIST, wxPoint(5, 5), wxSize(235, 120), 0, nullptr, wxLB_SINGLE);
    start_button = new wxButton(panel, ID_START, "&Start!");
    config_button = new wxButton(panel, ID_CONFIG, "&Configure");

    wxImage donate;
    {
        // wxLogNull keeps a missing picture from raising the toolkit's error log; it is scoped to
        // the load only. The path is relative to the working directory.
        wxLogNull quiet;
        donate.LoadFile("images/donate.png", wxBITMAP_TYPE_PNG);
    }
    // When the picture could not be loaded, a 1x1 bitmap stands in so the button still exists.
    donate_button = new wxBitmapButton(panel, ID_DONATE, donate.IsOk() ? wxBitmap(donate) : wxBitmap(1, 1));
    donate_button->SetToolTip("Support Ombrix");

    game_canvas = new MyCanvas(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize);
    game_canvas->new_image("blank.jpg");
    logo_canvas = new MyCanvas(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize);
    logo_canvas->new_image("logo.jpg");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(start_button, 0, wxLEFT | wxRIGHT, 5);
    buttons->Add(config_button, 0, wxLEFT | wxRIGHT, 5);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(game_canvas, 0, wxALIGN_CENTER_HORIZONTAL);
    column->AddSpacer(10);
    column->Add(donate_button, 0, wxALIGN_CENTER_HORIZONTAL);
    column->AddSpacer(10);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    column->AddSpacer(10);
    column->Add(logo_canvas, 0, wxALIGN_CENTER_HORIZONTAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(game_list, 1, wxEXPAND | wxALL, 5);
    top->Add(column, 0, wxALL, 5);
    panel->SetSizer(top);
    // The window keeps the size it was created with where its contents fit
    // and grows to their minimum where they do not. The menu bar's height is
    // known only once the window is on screen, so every resize checks again.
    Bind(wxEVT_SIZE, &MyFrame::OnSizeKeepContents, this);
    // The first check, before any size event has arrived.
    grow_to_contents();
}

void MyFrame::grow_to_contents()
{
    // e.g. contents needing 400x300 in a 350x320 client area give want 400x320; the width grows
    // and the height stays.
    wxSize need = panel->GetSizer()->GetMinSize();
    SetMinClientSize(need);
    wxSize have = GetClientSize();
    wxSize want(std::max(have.x, need.x), std::max(have.y, need.y));
    // A window manager that refuses the size is not asked again and again.
    if (want != have && want != m_grown_to)
    {
        m_grown_to = want;
        SetClientSize(want);
    }
}

void MyFrame::OnSizeKeepContents(wxSizeEvent& event)
{
    // Skip lets the default size handling go on laying out the panel.
    event.Skip(); // the panel still follows the window
    grow_to_contents();
}

// ---- selection -------------------------------------------------------------

game_vars* MyFrame::get_active_gamevars()
{
    // A negative or too large index, such as before any selection, gives null.
    if (m_vars->selected_game < 0 || static_cast<size_t>(m_vars->selected_game) >= m_vars->games.size())
        return nullptr;
    return &m_vars->games[m_vars->selected_game];
}

const cfg_gamever* MyFrame::get_active_game_version(unsigned i)
{
    // Checked against the catalogue's games, which this function indexes, not against
    // m_vars->games.
    if (m_vars->selected_game < 0 || static_cast<size_t>(m_vars->selected_game) >= g_config_xml.games.size())
        return nullptr;
    const cfg_game& game = g_config_xml.games[m_vars->selected_game];
    return i < game.versions.size() ? &game.versions[i] : nullptr;
}

const cfg_gamecfg* MyFrame::get_active_gamever_cfg(unsigned i)
{
    const cfg_gamever* ver = get_active_game_version(i);
    // Null when the version is missing or when find_gamecfg finds no option set by that name.
    return ver ? find_gamecfg(g_config_xml, ver->cfg) : nullptr;
}

const cfg_gamever* MyFrame::selected_game_version()
{
    const game_vars* gv = get_active_gamevars();
    return gv ? get_active_game_version(static_cast<unsigned>(gv->selected_ver)) : nullptr;
}

conf_vars* MyFrame::get_confvars(const std::string& name)
{
    // Linear search; the first set with a matching name wins.
    for (conf_vars& cv : m_vars->confs)
    {
        if (cv.name == name)
            return &cv;
    }
    return nullptr;
}

void MyFrame::RebuildDiscList(std::vector<dyn_disc_vars>& out, const cfg_gamever& version)
{
    build_disc_list(g_config_xml, *m_vars, version, out, this);
}

dyn_disc_vars* MyFrame::get_active_dyn_disc_vars()
{
    game_vars* gv = get_active_gamevars();
    if (!gv)
        return nullptr;
    // The list is rebuilt only after OnSelected or OnConfig has marked it stale, then reused until
    // that happens again.
    if (!disc_list_valid)
    {
        const cfg_gamever* ver = get_active_game_version(static_cast<unsigned>(gv->selected_ver));
        dyn_discs.clear();
        if (ver)
            RebuildDiscList(dyn_discs, *ver);
        disc_list_valid = true;
    }
    // ver_to_disc maps a version index to a position in dyn_discs.
    if (gv->selected_ver < 0 || static_cast<size_t>(gv->selected_ver) >= gv->ver_to_disc.size())
        return nullptr;
    // The preferences and the options dialog keep this index in range; a
    // catalogue that lost discs since is the one way out of it.
    size_t idx = static_cast<size_t>(gv->ver_to_disc[gv->selected_ver]);
    return idx < dyn_discs.size() ? &dyn_discs[idx] : nullptr;
}

disc_vars* MyFrame::get_active_discvars()
{
    dyn_disc_vars* d = get_active_dyn_disc_vars();
    // The error box appears on every failing call, before null is returned.
    if (!d || d->disc_idx < 0 || static_cast<size_t>(d->disc_idx) >= m_vars->discs.size())
    {
        do_error("get_active_discvars() is returning NULL, this should never happen!");
        return nullptr;
    }
    return &m_vars->discs[d->disc_idx];
}

const ctrl_version* MyFrame::get_active_disc_version()
{
    disc_vars* dv = get_active_discvars();
    if (!dv)
        return nullptr;
    const ctrl_disc* disc = control_find_disc(g_control_xml, dv->type);
    // An unknown disc type or an out-of-range download version gives null without a message.
    if (!disc || dv->download_ver < 0 || static_cast<size_t>(dv->download_ver) >= disc->versions.size())
        return nullptr;
    return &disc->versions[dv->download_ver];
}

// ---- messages --------------------------------------------------------------

void MyFrame::do_error(const std::string& text)
{
    wxMessageBox(to_wx(text), "Error!", wxOK | wxICON_ERROR, this);
}

void MyFrame::do_notify(const std::string& text)
{
    // Notes have no icon; an OK-only box without a style would get the
    // toolkit's information icon.
    wxMessageBox(to_wx(text), "Note", wxOK | wxICON_NONE, this);
}

// ---- showing the selection ---------------------------------------------------

void MyFrame::OnSelected(wxCommandEvent&)
{
    // wxNOT_FOUND when nothing is selected; the stored selection then stays.
    int sel = game_list->GetSelection();
    if (sel == wxNOT_FOUND)
        return;
    m_vars->selected_game = sel;
    disc_list_valid = false;
    show_selected_game();
}

void MyFrame::show_selected_game()
{
    // selected_game comes from the list selection or from apply_the_vars' reset, both of which lie
    // within the catalogue's games.
    const std::string& image = g_config_xml.games[m_vars->selected_game].image;
    if (!image.empty())
        game_canvas->new_image(image);
    else
        game_canvas->clear_image();
    game_canvas->Refresh(true);
}

void MyFrame::apply_the_vars()
{
    // With no games, the stored selection is left untouched.
    if (game_list->GetCount() == 0)
        return;
    // Casting to unsigned sends a negative index past the count too, so -1 is reset to 0 as well.
    if (static_cast<unsigned>(m_vars->selected_game) >= game_list->GetCount())
        m_vars->selected_game = 0;
    game_list->SetSelection(m_vars->selected_game);
    // A default event is enough, because OnSelected reads the selection from the list itself.
    wxCommandEvent event;
    OnSelected(event);
}

// ---- preferences -------------------------------------------------------------

bool MyFrame::load_prefs_file()
{
    std::string data;
    // A missing file counts as a first start: false, and no message.
    if (!read_whole_file(prepend_homedir(PREFS_PATH), data))
        return false; // first start: the defaults stay
    std::string err;
    if (g_prefs.parse(data.data(), data.size(), err))
        return true;
    // A parse failure that left err empty shows nothing.
    if (!err.empty())
        do_error(err);
    return false;
}

bool MyFrame::save_prefs_file()
{
    // The timer that takes the port test's verdict over may be stopped
    // (auto-downloading off) or not have ticked since the answer came.
    take_port_test_verdict(m_vars->firewall_test_failed);
    // The verdict is taken just before saving, so the firewall flag that gets written is the
    // current one.
    return g_prefs.save(prepend_homedir(PREFS_PATH));
}

// ---- documents and small windows ------------------------------------------------

void MyFrame::OnConfig(wxCommandEvent&)
{
    // With no game selected, the dialog does not open.
    if (!get_active_gamevars())
        return;
    {
        // The inner scope destroys the dialog before the disc list is marked stale.
        MyPreConfig dlg(this, *this);
        dlg.ShowModal();
    }
    // Versions and discs may have changed there.
    invalidate_disc_list();
}

void MyFrame::OnViewLog(wxCommandEvent&)
{
    // The log lives in the home directory, while the loader changelog is looked up in the working
    // directory.
    open_browser(prepend_homedir("ombrix_log.txt"));
}

void MyFrame::OnOmbrixChangelog(wxCommandEvent&)
{
    open_browser(get_ombrix_dir() + "/ombrix-changelog.txt");
}

void MyFrame::OnOmbrixLoaderChangelog(wxCommandEvent&)
{
    open_browser("ombrixloader-changelog.txt");
}

void MyFrame::OnWebSite(wxCommandEvent&)
{
    open_browser(WEB_SITE_URL);
}

void MyFrame::OnDocumentation(wxCommandEvent&)
{
    open_browser(DOCUMENTATION_URL);
}

void MyFrame::OnDonate(wxCommandEvent&)
{
    open_browser(DONATE_URL);
}

void MyFrame::OnAbout(wxCommandEvent&)
{
    wxMessageBox("Ombrix Loader " + to_wx(get_ver_string()) +
                     "\nPicks, prepares and starts laserdisc arcade games for the Ombrix emulator.",
                 "About Ombrix Loader", wxOK | wxICON_INFORMATION, this);
}

// ---- closing ---------------------------------------------------------------------

void MyFrame::OnQuit(wxCommandEvent&)
{
    // Forced close; OnClose never vetoes, so OnMinimize's Close(false) ends in the same shutdown
    // and Destroy.
    Close(true);
}

void MyFrame::OnMinimize(wxCommandEvent&)
{
    Close(false);
}

void MyFrame::OnClose(wxCloseEvent&)
{
    // Transfer windows are closed before the modal progress dialog opens.
    KillXferFrame();
    transfers_close_windows();
    {
        wxProgressDialog dlg("Please Wait", "Closing", 100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        // The dialog moves from step 0 to step 1 of 100 around the shutdown work.
        do_shutdown_w_dialog(&dlg, 0, 100);
        transfers_update_completed_files();
        save_prefs_file();
        do_shutdown_w_dialog(&dlg, 1, 100);
    }
    // Called after the dialog's scope has ended and the preferences have been saved.
    transfers_end();
    // Destroy, not Skip: this handler itself ends the window.
    Destroy();
}

// The game options dialog: the frame MyPreConfig with OK, Cancel and Apply
// around the tabbed MyConfig, whose five pages edit the options of the game
// selected in the main window: version and disc with the game's own option
// lists, video, audio, input bindings and advanced options. Every page is
// built from the option objects (label, choices, recommended mark); the
// model changes only when the dialog applies; the window that holds the
// selection is handed in. Decisions (opening page,
// enabling, bindings, the custom command line) are plain functions in
// dialog_rules.h and input_binding.h.
#pragma once

#include "options/input_binding.h"

#include <string>
#include <vector>
#include <wx/dialog.h>
#include <wx/notebook.h>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxFlexGridSizer;
class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxStaticBoxSizer;
class wxStaticText;
class wxTextCtrl;
class game_selection;
class user_report;

// Window ids of the dialog and its pages.
enum
{
    ID_CONFIG_NOTEBOOK = 17,
    ID_CONFIG_OK = 21,
    ID_CONFIG_CANCEL = 22,
    ID_CONFIG_APPLY = 23,
    ID_GAME_VERSION = 24,
    ID_DISC_TYPE = 28,
    ID_DISC_CONFIG = 29,
    ID_HWACCEL = 37,
    ID_INPUT_LIST = 38,
    ID_INPUT_CHANGE = 39,
    ID_INPUT_CLEAR = 40,
    ID_INPUT_RESET = 41
};

// The pages, in order.
enum
{
    PAGE_GAME = 0,
    PAGE_VIDEO = 1,
    PAGE_AUDIO = 2,
    PAGE_INPUT = 3,
    PAGE_ADVANCED = 4
};

// One row of the "Game Options" area: a catalogue list box.
struct m_listbox_holder
{
    wxStaticText* label = nullptr;
    wxChoice* choice = nullptr;
};

class MyConfig : public wxNotebook
{
public:
    MyConfig(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
             game_selection& selection);
    ~MyConfig() override;

    void CreateInitialPages();
    void CreateGamePage();
    void CreateVideoPage();
    void CreateAudioPage();
    void CreateInputPage();
    void CreateAdvancedPage();

    // Rebuilds the "Game Options" area and the disc list for version v.
    void HandleGameVerSelection(int v);
    // Enables the controls that depend on the laserdisc player and on the
    // hardware acceleration.
    void HandleTabChange(int page);
    void apply_changes();
    void apply_gamecfg_changes();

    void OnTabChange(wxBookCtrlEvent& event);
    void OnGameVerType(wxCommandEvent& event);
    void OnDiscType(wxCommandEvent& event);
    void OnHwAccelChange(wxCommandEvent& event);
    void OnDiscConfigClicked(wxCommandEvent& event);
    void OnInputSelected(wxListEvent& event);
    void OnInputDeselected(wxListEvent& event);
    void OnInputActivated(wxListEvent& event);
    void OnInputChangeClicked(wxCommandEvent& event);
    void OnInputClearClicked(wxCommandEvent& event);
    void OnInputResetClicked(wxCommandEvent& event);

    ::the_vars* the_vars;
    game_vars* gv; // the game selected when the dialog opened
    bool initialized = false;

    // Game / Laserdisc page.
    wxChoice* ver_choice = nullptr;
    wxChoice* disc_choice = nullptr;
    wxButton* disc_button = nullptr;
    std::vector<dyn_disc_vars> discs; // for the version chosen in ver_choice
    std::vector<int> ver_to_disc;     // working copy of gv->ver_to_disc
    std::vector<m_listbox_holder> listbox_rows;
    wxFlexGridSizer* options_grid = nullptr;
    wxStaticBoxSizer* options_box = nullptr;
    wxStaticText* info_text = nullptr;
    bool grid_detached = false;

    // Video page.
    wxChoice* fullscreen = nullptr;
    wxChoice* scrnsize = nullptr;
    wxChoice* hwaccel = nullptr;
    wxChoice* rotate = nullptr;
    wxChoice* ignore_aspect = nullptr;
    wxChoice* blank_searches = nullptr;
    wxChoice* blank_skips = nullptr;
    wxChoice* blend = nullptr;
    wxChoice* scanlines = nullptr;
    wxChoice* precache = nullptr;
    // Audio page.
    wxChoice* sound = nullptr;
    wxChoice* sndbuf = nullptr;
    wxChoice* volume_vldp = nullptr;
    wxChoice* volume_nonvldp = nullptr;
    // Advanced page.
    wxChoice* latency = nullptr;
    wxChoice* seek_delay = nullptr;
    wxChoice* serversend = nullptr;
    wxChoice* crc = nullptr;
    wxChoice* display_cmd_line = nullptr;
    wxTextCtrl* custom_cmd_line = nullptr;
    // Input page: the working copy of the bindings and the selected row.
    wxListCtrl* input_list = nullptr;
    wxButton* input_change = nullptr;
    wxButton* input_clear = nullptr;
    wxCheckBox* input_all_games = nullptr;
    input_table input_work;
    long input_row = -1;
    bool grabbing = false; // the key grabber runs

private:
    game_selection& m_selection;
    wxPanel* new_page();
    // A page's content centred between stretchable spacers, ending with the
    // "* Recommended" note.
    void finish_page(wxPanel* page, wxSizer* content);
    void show_input_row(long row);
    void show_input_work();
};

class MyPreConfig : public wxDialog
{
public:
    // The options of the game that selection holds.
    MyPreConfig(wxWindow* parent, game_selection& selection);

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);

    MyConfig* notebook = nullptr;
    wxButton* ok_button = nullptr;
    wxButton* cancel_button = nullptr;
    wxButton* apply_button = nullptr;

private:
    wxBoxSizer* vsizer = nullptr;
    wxBoxSizer* hsizer = nullptr;
};

// Runs the key grabber and reads what it captured. False when nothing was
// captured; errors starting or waiting for it are shown through report.
bool get_sdl_input(unsigned& keysym, unsigned& button, wxString& name, user_report& report);

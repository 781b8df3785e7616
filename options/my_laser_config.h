// The laserdisc setup dialog: how the emulator gets the pictures of one
// disc, for every game that uses it. A virtual player (with the files
// fetched automatically, in a chosen version, or installed by hand with a
// framefile), a real player on a serial port, or no video at all. The
// values are stored on OK and Apply even when they are not complete yet;
// red labels then say what is missing.
#pragma once

#include "options/the_vars.h"

#include <functional>
#include <string>
#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxChoice;
class wxPanel;
class wxSizer;
class wxStaticBoxSizer;
class wxStaticText;
class wxTextCtrl;
struct ctrl_disc;

enum
{
    ID_LASER_OK = 25,
    ID_LASER_CANCEL = 26,
    ID_LASER_APPLY = 27,
    ID_LASER_PLAYER_TYPE = 31,
    ID_LASER_DOWNLOAD = 33,
    ID_LASER_VERSION = 34,
    ID_LASER_BROWSE = 35
};

extern const char* const LASER_WARN_PLAYER_TEXT;
extern const char* const LASER_WARN_DOWNLOAD_TEXT;
extern const char* const LASER_WARN_FRAMEFILE_TEXT;

// Asks the user for a framefile, starting in start_dir. True with the path
// when one was chosen. Tests answer it; file dialogs cannot be answered in
// the test harness.
using framefile_chooser = std::function<bool(wxWindow* parent, const std::string& start_dir, std::string& path)>;
void set_framefile_chooser(framefile_chooser chooser);

class MyLaserConfig : public wxDialog
{
public:
    // Edits the_vars.discs[disc_idx]; the caption is the disc's name and
    // " - Laserdisc Configuration".
    MyLaserConfig(wxWindow* parent, int disc_idx, const wxString& caption);

    void CreateLaserdiscPage();
    void Initialize();
    void ResetLaserdiscPageLayout();
    bool validate();
    void apply_changes();

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnPlayerType(wxCommandEvent& event);
    void OnVLDPChoices(wxCommandEvent& event);
    void OnBrowseFramefile(wxCommandEvent& event);

    int disc_idx;
    disc_vars* dv;                          // the record edited
    const ::ctrl_disc* ctrl_disc = nullptr; // the control file's record of the disc, or null
    int player_type = -1;

    wxChoice* player_choice = nullptr;
    wxChoice* download_choice = nullptr;
    wxChoice* version_choice = nullptr; // only when the control file lists versions
    wxStaticText* motd_text = nullptr;  // only when the control file has a message
    wxTextCtrl* framefile_text = nullptr;
    wxTextCtrl* altaudio_text = nullptr;
    wxChoice* serial_player_choice = nullptr;
    wxChoice* port_choice = nullptr;
    wxChoice* baud_choice = nullptr;
    wxStaticText* player_warning = nullptr;
    wxStaticText* download_warning = nullptr;
    wxStaticText* framefile_warning = nullptr;

    // The sections that show and hide.
    wxSizer* no_player_section = nullptr;
    wxStaticBoxSizer* virtual_section = nullptr;
    wxSizer* automatic_part = nullptr;
    wxSizer* manual_part = nullptr;
    wxStaticBoxSizer* serial_section = nullptr;

private:
    void fit_to_contents();
    void set_warning(wxStaticText* label, const char* text);

    wxPanel* page = nullptr;
    wxBoxSizer* page_sizer = nullptr;
    disc_vars scratch; // edited instead when disc_idx names no disc
};

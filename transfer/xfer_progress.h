// The download progress dialog: shown modally while a game waits for the
// torrent that carries its files. It shows how much of what this game
// version needs has arrived, the rate, the time and the torrent's status,
// and closes itself once every needed piece is in. The transfer controller
// it asks refreshes it once a second through Update(); the main window tells
// which pieces the version needs.
#pragma once

#include <string>
#include <wx/dialog.h>

class wxButton;
class wxGauge;
class wxPanel;
class wxSizer;
class wxStaticText;
class XferControl;
class transfer_shell;
struct ctrl_torrent;
struct ctrl_version;

class CXferProgress : public wxDialog
{
public:
    enum
    {
        ID_HIDE = 56,
        ID_SLOW = 57
    };

    CXferProgress(wxWindow* parent, const ctrl_version* ver, const char* title, const ctrl_torrent* torrent,
                  XferControl& control, transfer_shell& shell);

    // Recomputes and shows everything; ends the modal run once the pieces
    // this version needs are all present.
    void Update() override;
    // Returns at once when the first refresh, at construction, found the
    // pieces complete (or that they can never be told).
    int ShowModal() override;

    void OnHide(wxCommandEvent& event);
    void OnSlowInfo(wxCommandEvent& event);

    // What the dialog shows, for tests.
    std::string status_line_text() const;
    std::string rate_text_value() const;
    std::string time_text_value() const;
    std::string remaining_text_value() const;
    std::string status_value_text() const;
    wxColour status_value_colour() const;
    int bar_value() const;
    bool has_slow_button() const { return slow_button != nullptr; }

private:
    void finish();
    void end_with(int code);
    void end_now();

    XferControl& m_control;
    transfer_shell& m_shell;
    std::string title;
    const ctrl_version* version;
    const ctrl_torrent* torrent;
    std::string relevant_bits;
    wxPanel* panel = nullptr;
    wxSizer* sizer = nullptr;
    wxStaticText* status_line = nullptr;
    wxGauge* bar = nullptr;
    wxStaticText* rate_text = nullptr;
    wxStaticText* time_text = nullptr;
    wxStaticText* remaining_text = nullptr;
    wxButton* slow_button = nullptr;
    wxStaticText* status_value = nullptr;
    wxButton* hide_button = nullptr;
    int ended_with = 0; // the result, once the dialog is ending
    bool updating = false;
    bool showing_modal = false; // inside ShowModal
};

// The loader's own "Preferences": the transfer options of the option model,
// one row each with the value to enter, the value in force and the one
// recommended. Apply stores the entries and has the transfer controller
// apply them at once (with its corrections); Close drops what was not
// applied.
#pragma once

#include <wx/dialog.h>

class wxChoice;
class wxFlexGridSizer;
class wxStaticText;
class wxTextCtrl;
class XferControl;
struct the_vars;

class GUIPrefs : public wxDialog
{
public:
    enum
    {
        ID_APPLY = 53,
        ID_CLOSE = 54
    };

    // Edits vars; control, when one runs, applies what Apply stores (without
    // one the values take effect when the transfers start).
    GUIPrefs(wxWindow* parent, the_vars& vars, XferControl* control);

    void refresh_controls();
    void apply_changes();

    void OnApply(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);

    // The entries and the labels of the values in force, row by row.
    wxTextCtrl* ul_entry = nullptr;
    wxTextCtrl* dl_entry = nullptr;
    wxChoice* leech_choice = nullptr;
    wxChoice* piece_choice = nullptr;
    wxTextCtrl* peers_entry = nullptr;
    wxTextCtrl* port_entry = nullptr;
    wxChoice* firewall_choice = nullptr;
    wxChoice* verify_choice = nullptr;
    wxChoice* torrent_choice = nullptr;
    wxStaticText* ul_current = nullptr;
    wxStaticText* dl_current = nullptr;
    wxStaticText* leech_current = nullptr;
    wxStaticText* piece_current = nullptr;
    wxStaticText* peers_current = nullptr;
    wxStaticText* port_current = nullptr;
    wxStaticText* firewall_current = nullptr;
    wxStaticText* verify_current = nullptr;
    wxStaticText* torrent_current = nullptr;

private:
    void set_current(wxStaticText* label, const std::string& text);

    the_vars& m_vars;
    XferControl* m_control;
    wxFlexGridSizer* grid = nullptr;
};

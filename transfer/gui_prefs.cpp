/*
 * Builds the Preferences dialog as a four-column grid (label, new value, value in force,
 * recommended value) over the transfer options in the_vars. refresh_controls loads every entry,
 * choice and "current" label from the options. apply_changes writes the controls back and then has
 * the controller, when there is one, apply them. Apply runs both in that order, so the current
 * column shows what is now stored. Close ends the modal loop without writing anything.
 */
#include "transfer/gui_prefs.h"

#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "support/numstr.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_texts.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
enum
{
    // These are the ids of the five choice rows, 60 to 64; the buttons use 53 and 54 from the
    // header.
    ID_LEECH = 60,
    ID_PIECE,
    ID_FIREWALL,
    ID_VERIFY,
    ID_TORRENT
};

// The label of the option's selected entry (without the mark that the
// drop-down puts on the recommended one).
std::string selected_text(const auto_choice& option)
{
    std::vector<std::string> labels = option.get_labels();
    // An index past the labels gives an empty string instead of reading out of range.
    return option.get_index() < labels.size() ? labels[option.get_index()] : "";
}
} // namespace

GUIPrefs::GUIPrefs(wxWindow* parent, the_vars& vars, XferControl* control)
    : wxDialog(parent, wxID_ANY, "Preferences", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_vars(vars), m_control(control)
{
    auto* panel = new wxPanel(this);
    // Ten rows (the header and nine options) of four columns, with 5 px between rows and 25 px
    // between columns.
    grid = new wxFlexGridSizer(10, 4, 5, 25);
    auto text = [&](const wxString& label) { return new wxStaticText(panel, wxID_ANY, label); };
    // Fills the last two cells of a row. The current label starts as a space and is filled in by
    // refresh_controls.
    auto add_current_and_recommended = [&](wxStaticText*& current, const char* recommended)
    {
        current = text(" ");
        grid->Add(current, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        grid->Add(text(recommended), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    };
    auto number_row = [&](const char* label, wxTextCtrl*& entry, wxStaticText*& current, const char* recommended)
    {
        grid->Add(text(label), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        entry = new wxTextCtrl(panel, wxID_ANY);
        grid->Add(entry, 0, wxEXPAND);
        add_current_and_recommended(current, recommended);
    };
    // Each row must fill exactly four cells. This lambda adds two, so AddAutoFlex supplies the
    // first two. It is given the address of choice, which is used right after it, so that call
    // must set it.
    auto choice_row = [&](const auto_choice& option, int id, wxChoice*& choice, wxStaticText*& current,
                          const char* recommended, const char* tip)
    {
        option.AddAutoFlex(grid, panel, &choice, id);
        choice->SetToolTip(tip);
        add_current_and_recommended(current, recommended);
    };

    // An empty cell over the label column lines the three headers up with the columns they name.
    grid->Add(text(""));
    for (const char* header : {"New Value", "Current Value", "Recommended Value"})
    {
        wxStaticText* label = text(header);
        label->SetFont(label->GetFont().Bold().Underlined());
        grid->Add(label, 0, wxEXPAND);
    }
    // Rows are added in display order. refresh_controls and apply_changes use the same members, so
    // a new row needs a member and a line in each of them.
    number_row("Max Upload (Bytes/Sec)", ul_entry, ul_current, "80% of up capacity (0 means auto-detect)");
    number_row("Max Download (Bytes/Sec)", dl_entry, dl_current, "0 (0 means no limit)");
    choice_row(m_vars.leech_resistance, ID_LEECH, leech_choice, leech_current, "Enabled",
               "Leech Resistance makes it difficult for other people to abuse your generosity.");
    choice_row(m_vars.piece_pri_idx, ID_PIECE, piece_choice, piece_current, "Rarest First",
               "RAREST FIRST gets the best download speeds, and prefers required pieces as a tie-breaker.\n\n"
               "REQUIRED FIRST can finish downloads sooner in some cases, but has a chance of getting horribly slow "
               "download speeds. It prefers rarest pieces as a tie-breaker.");
    number_row("Max Peers", peers_entry, peers_current, "50");
    number_row("BitTorrent Listen Port", port_entry, port_current, "0 (means to try 6881-6889)");
    choice_row(m_vars.firewall_test, ID_FIREWALL, firewall_choice, firewall_current, "Enabled",
               "This useful test will help you get the fastest download speeds.");
    choice_row(m_vars.use_bt_verify, ID_VERIFY, verify_choice, verify_current, "Enabled",
               "Bit Torrent can always be used for file verification,\nor MD5 hashing can sometimes be used to verify "
               "files.");
    choice_row(m_vars.use_torrent, ID_TORRENT, torrent_choice, torrent_current, "Enabled",
               "If you have internet access, enable this.\nOtherwise, disable this.");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(panel, ID_APPLY, "Apply"), 0, wxALL, 4);
    buttons->Add(new wxButton(panel, ID_CLOSE, "Close"), 0, wxALL, 4);
    auto* vertical = new wxBoxSizer(wxVERTICAL);
    // The star on the recommended choices is explained as on the game
    // options pages.
    vertical->Add(auto_choice::AddAutoMsg(grid, panel), 0, wxLEFT | wxTOP | wxRIGHT, 10);
    vertical->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 10);
    panel->SetSizer(vertical);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizer(outer);

    Bind(wxEVT_BUTTON, &GUIPrefs::OnApply, this, ID_APPLY);
    Bind(wxEVT_BUTTON, &GUIPrefs::OnClose, this, ID_CLOSE);
    // Runs only after every row exists, because refresh_controls dereferences each entry, choice
    // and label.
    refresh_controls();
}

void GUIPrefs::set_current(wxStaticText* label, const std::string& value)
{
    wxString text = to_wx(value);
    // An unchanged label is skipped, which avoids a relayout. A changed one gets a new minimum
    // size so that a longer text is not clipped.
    if (label->GetLabel() == text)
        return;
    label->SetLabel(text);
    label->SetMinSize(label->GetBestSize());
}

void GUIPrefs::refresh_controls()
{
    auto number = [&](wxTextCtrl* entry, wxStaticText* current, int value, bool rate)
    {
        const uint32_t n = static_cast<uint32_t>(value);
        entry->ChangeValue(to_wx(numstr::ToStr(n)));
        // The two rate rows show the value in force through limit_value_text; peers and port show
        // it as a plain number.
        set_current(current, rate ? limit_value_text(n) : numstr::ToStr(n));
    };
    auto choice = [&](wxChoice* control, wxStaticText* current, const auto_choice& option)
    {
        // The drop-down and the current label both come from the option's index, so they agree
        // after each refresh.
        control->SetSelection(static_cast<int>(option.get_index()));
        set_current(current, selected_text(option));
    };
    number(ul_entry, ul_current, m_vars.ul_bytes_per_s, true);
    number(dl_entry, dl_current, m_vars.dl_bytes_per_s, true);
    choice(leech_choice, leech_current, m_vars.leech_resistance);
    choice(piece_choice, piece_current, m_vars.piece_pri_idx);
    number(peers_entry, peers_current, m_vars.max_peers, false);
    number(port_entry, port_current, m_vars.bt_listen_port, false);
    choice(firewall_choice, firewall_current, m_vars.firewall_test);
    choice(verify_choice, verify_current, m_vars.use_bt_verify);
    choice(torrent_choice, torrent_current, m_vars.use_torrent);
    // Labels may have grown, so the grid is laid out again and the dialog is resized to fit.
    grid->Layout();
    GetSizer()->SetSizeHints(this);
    Fit();
}

void GUIPrefs::apply_changes()
{
    // Leading non-digits are skipped and reading stops at the first
    // non-digit: "2 KiB" is 2, an empty entry 0.
    auto number = [](wxTextCtrl* entry) { return static_cast<int>(numstr::ToUint32(from_wx(entry->GetValue()), 10)); };
    auto choice = [](wxChoice* control, auto_choice& option)
    {
        int sel = control->GetSelection();
        // No selection (-1) stores index 0.
        option.set_index(sel < 0 ? 0u : static_cast<unsigned>(sel));
    };
    m_vars.ul_bytes_per_s = number(ul_entry);
    m_vars.dl_bytes_per_s = number(dl_entry);
    choice(leech_choice, m_vars.leech_resistance);
    choice(piece_choice, m_vars.piece_pri_idx);
    m_vars.max_peers = number(peers_entry);
    m_vars.bt_listen_port = number(port_entry);
    choice(firewall_choice, m_vars.firewall_test);
    choice(verify_choice, m_vars.use_bt_verify);
    choice(torrent_choice, m_vars.use_torrent);
    // Without a controller the values change only in the option model.
    if (m_control)
        m_control->apply_cur_vars();
}

void GUIPrefs::OnApply(wxCommandEvent&)
{
    apply_changes();
    // Reading back after applying shows in the current column what was stored. It also resets an
    // entry such as "2 KiB" to the number read, 2.
    refresh_controls();
}

void GUIPrefs::OnClose(wxCommandEvent&)
{
    // EndModal means the dialog is run with ShowModal; entries that were not applied leave the
    // options unchanged.
    EndModal(wxID_CLOSE);
}

// The Input page of the options dialog: the 21 inputs with their keys and
// button, Change (through the key grabber), Clear and Reset to defaults on
// a working copy that the dialog applies, and the grabber's run itself.
#include "options/my_config.h"

#include "gui/app_paths.h"
#include "gui/wx_text.h"
#include "options/game_selection.h"
#include "options/input_grab.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace
{
const int INPUT_LIST_W = 200;
const int INPUT_LIST_H = 400;
const char* const SLOT_PLACEHOLDERS[] = {"Primary Key?", "Secondary Key?", "Button?"};
} // namespace

bool get_sdl_input(unsigned& keysym, unsigned& button, wxString& name, user_report& report)
{
    keysym = 0;
    button = 0;
    grabbed_input got;
    // The dialog stays modal; the toolkit keeps drawing while the grabber waits.
    auto idle = [] { wxTheApp->Yield(true); };
    if (!run_grabber(find_grabber_program(), prepend_homedir(GRABBED_XML), idle, &report, got))
        return false;
    keysym = got.keysym;
    button = got.button;
    name = to_wx(got.name);
    return true;
}

void MyConfig::CreateInputPage()
{
    wxPanel* page = new_page();
    input_list = new wxListCtrl(page, ID_INPUT_LIST, wxDefaultPosition, wxSize(INPUT_LIST_W, INPUT_LIST_H),
                                wxLC_REPORT | wxLC_SINGLE_SEL);
    input_list->AppendColumn("Input Name");
    input_list->AppendColumn("Primary Key");
    input_list->AppendColumn("Secondary Key");
    input_list->AppendColumn("Button");
    for (unsigned r = 0; r < INPUT_COUNT; ++r)
    {
        input_list->InsertItem(r, to_wx(gv->inputs[r].get_title()));
        for (unsigned s = 0; s < 3; ++s)
            input_list->SetItem(r, static_cast<int>(s) + 1, SLOT_PLACEHOLDERS[s]);
    }
    // Sized to the placeholders, so the columns stay wide enough for keys
    // bound later; then the list shows the real bindings.
    int width = 0;
    for (int c = 0; c < 4; ++c)
    {
        input_list->SetColumnWidth(c, wxLIST_AUTOSIZE);
        int header = input_list->GetColumnWidth(c);
        input_list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
        input_list->SetColumnWidth(c, std::max(header, input_list->GetColumnWidth(c)));
        width += input_list->GetColumnWidth(c);
    }
    // Every column visible without scrolling sideways.
    input_list->SetMinSize(wxSize(std::max(INPUT_LIST_W, width + 24), INPUT_LIST_H));
    input_work = load_bindings(*gv);
    show_input_work();

    input_change = new wxButton(page, ID_INPUT_CHANGE, "Change");
    input_clear = new wxButton(page, ID_INPUT_CLEAR, "Clear");
    auto* reset = new wxButton(page, ID_INPUT_RESET, "Reset to defaults");
    input_change->Disable();
    input_clear->Disable();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(input_change, 0, wxALL, 5);
    buttons->Add(input_clear, 0, wxALL, 5);
    buttons->Add(reset, 0, wxALL, 5);
    input_all_games = new wxCheckBox(page, wxID_ANY, "Use these input settings for all games");

    auto* content = new wxBoxSizer(wxVERTICAL);
    content->Add(input_list, 1, wxEXPAND);
    content->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    content->Add(input_all_games, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);
    finish_page(page, content);
    AddPage(page, "Input");
}

void MyConfig::show_input_row(long row)
{
    for (unsigned s = 0; s < 3; ++s)
        input_list->SetItem(row, static_cast<int>(s) + 1, to_wx(input_work[row][s].name));
}

void MyConfig::show_input_work()
{
    for (unsigned r = 0; r < INPUT_COUNT; ++r)
        show_input_row(r);
}

void MyConfig::OnInputSelected(wxListEvent& event)
{
    input_row = event.GetIndex();
    input_change->Enable(input_row >= 0);
    input_clear->Enable(input_row >= 0);
}

void MyConfig::OnInputDeselected(wxListEvent&)
{
    input_row = -1;
    input_change->Disable();
    input_clear->Disable();
}

void MyConfig::OnInputActivated(wxListEvent& event)
{
    OnInputSelected(event);
    wxCommandEvent change(wxEVT_BUTTON, ID_INPUT_CHANGE);
    OnInputChangeClicked(change);
}

void MyConfig::OnInputChangeClicked(wxCommandEvent&)
{
    // The dialog keeps handling events while the grabber runs: one grab at a time.
    if (grabbing || input_row < 0 || input_row >= static_cast<long>(INPUT_COUNT))
        return;
    grabbing = true;
    // The row pressed for, even when another is selected meanwhile.
    auto row = static_cast<unsigned>(input_row);
    unsigned keysym = 0;
    unsigned button = 0;
    wxString name;
    bool got = get_sdl_input(keysym, button, name, m_selection);
    grabbing = false;
    if (got && bind_grabbed(input_work, row, keysym, button, from_wx(name)))
        show_input_work();
}

void MyConfig::OnInputClearClicked(wxCommandEvent&)
{
    if (input_row < 0 || input_row >= static_cast<long>(INPUT_COUNT))
        return;
    clear_bindings_row(input_work, static_cast<unsigned>(input_row));
    show_input_row(input_row);
}

void MyConfig::OnInputResetClicked(wxCommandEvent&)
{
    input_work = default_bindings();
    show_input_work();
}

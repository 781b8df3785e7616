// The controls that options build for themselves. This is the one part of
// the option types that needs the toolkit, so it sits in the GUI library
// and the model stays headless.
#include "options/option_types.h"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace
{
// Option texts are UTF-8; the toolkit's locale stays "C".
wxString to_wx_text(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}
} // namespace

wxChoice* auto_choice::MakeChoice(wxWindow* panel, int id) const
{
    wxArrayString items;
    for (const std::string& label : get_labels())
        items.Add(to_wx_text(label));
    if (!items.empty())
        items[0] += " *";
    auto* choice = new wxChoice(panel, id, wxDefaultPosition, wxDefaultSize, items);
    if (!items.empty())
        choice->SetSelection(0);
    return choice;
}

void auto_choice::AddAutoFlex(wxFlexGridSizer* grid, wxWindow* panel, wxChoice** out_choice, int id) const
{
    grid->Add(new wxStaticText(panel, wxID_ANY, to_wx_text(name)), 0, wxALIGN_CENTER_VERTICAL);
    wxChoice* choice = MakeChoice(panel, id);
    grid->Add(choice, 0, wxEXPAND);
    if (out_choice)
        *out_choice = choice;
}

wxBoxSizer* auto_choice::AddAutoMsg(wxSizer* sizer, wxWindow* panel)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(sizer, 0, wxEXPAND);
    auto* note = new wxStaticText(panel, wxID_ANY, "* Recommended");
    note->SetForegroundColour(wxColour(0, 80, 0));
    column->Add(note, 0, wxTOP, 10);
    return column;
}

/*
 * Builds a dialog that shows the command-line text read-only in a multi-line box. OnCopy, bound to
 * the Copy to Clipboard button, places the same stored text on the system clipboard.
 */
#include "app/cmdline_dialog.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

MyCmdLine::MyCmdLine(wxWindow* parent, const wxString& text)
    : wxDialog(parent, wxID_ANY, "Command Line", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE), m_text(text)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "The command-line is:"), 0, wxALL | wxALIGN_CENTER, 5);
    sizer->Add(
        new wxTextCtrl(this, wxID_ANY, m_text, wxDefaultPosition, wxSize(600, -1), wxTE_MULTILINE | wxTE_READONLY), 1,
        wxALL | wxEXPAND, 5);
    sizer->Add(new wxButton(this, ID_COPY, "Copy to Clipboard"), 0, wxALL | wxALIGN_CENTER, 5);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &MyCmdLine::OnCopy, this, ID_COPY);
}

void MyCmdLine::OnCopy(wxCommandEvent&)
{
    // If the clipboard cannot be opened, nothing is copied and the player is not told.
    if (wxTheClipboard->Open())
    {
        wxTheClipboard->SetData(new wxTextDataObject(m_text));
        wxTheClipboard->Close();
    }
}

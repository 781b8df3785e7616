// Shows the emulator's command line before a start (an advanced option), with
// a button that puts it on the clipboard for use in a terminal.
#pragma once

#include <wx/dialog.h>

class MyCmdLine : public wxDialog
{
public:
    enum
    {
        ID_COPY = 44
    };

    MyCmdLine(wxWindow* parent, const wxString& text);

    const wxString& text() const { return m_text; }

private:
    void OnCopy(wxCommandEvent& event);

    wxString m_text;
};

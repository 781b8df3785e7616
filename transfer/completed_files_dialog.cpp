/*
 * Shows one line per file status in a resizable list; UpdateList can refill it while the dialog is
 * open. owner lets the creator track a single open dialog: closing destroys the window, and the
 * destructor then clears the creator's pointer.
 */
#include "transfer/completed_files_dialog.h"

#include "gui/wx_text.h"
#include "transfer/xfer_texts.h"

#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>

CCompletedFiles::CCompletedFiles(wxWindow* parent, const std::list<filestatus>& files, CCompletedFiles** owner)
    : wxDialog(parent, wxID_ANY, "Completed Files", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_owner(owner)
{
    auto* panel = new wxPanel(this);
    m_list = new wxListBox(panel, ID_LIST, wxDefaultPosition, wxSize(235, 120));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 5);
    panel->SetSizer(sizer);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizer(outer);
    UpdateList(files);
    // A modeless dialog is destroyed, not hidden, when closed.
    Bind(wxEVT_CLOSE_WINDOW, &CCompletedFiles::OnClose, this);
}

CCompletedFiles::~CCompletedFiles()
{
    // The pointer is cleared only while it still names this dialog, so a newer dialog held by the
    // owner is left alone.
    if (m_owner && *m_owner == this)
        *m_owner = nullptr;
}

void CCompletedFiles::UpdateList(const std::list<filestatus>& files)
{
    m_list->Clear();
    for (const filestatus& f : files)
        m_list->Append(to_wx(completed_file_line(f)));
    // Wide enough for the longest line, within reason.
    m_list->SetMinSize(wxSize(std::min(std::max(m_list->GetBestSize().x, 235), 900), 120));
    Fit();
}

void CCompletedFiles::OnClose(wxCloseEvent&)
{
    Destroy();
}

/*
 * Holds a read-only, non-wrapping text view of connection log lines with the newest at the top.
 * The frame tells its XferControl owner through ConnectLogClosed when it is destroyed, unless
 * detach cleared the owner first.
 */
#include "transfer/connect_log_window.h"

#include "gui/wx_text.h"
#include "transfer/xfer_control.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

CConnectLog::CConnectLog(const wxPoint& pos, const wxSize& size, const std::list<std::string>& lines,
                         XferControl* owner)
    : wxFrame(nullptr, wxID_ANY, "Connection Log", pos, size, wxDEFAULT_FRAME_STYLE), m_owner(owner)
{
    auto* panel = new wxPanel(this);
    m_text = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_text, 1, wxEXPAND | wxALL, 10);
    panel->SetSizer(sizer);
    Update(lines);
}

CConnectLog::~CConnectLog()
{
    if (m_owner)
        m_owner->ConnectLogClosed(this);
}

void CConnectLog::Update(std::list<std::string> lines)
{
    if (lines.empty())
        return;
    // Newest first; what would be cut at the bottom is not even built.
    wxString added;
    // Building starts from the newest line and stops once the added text reaches MAX_TEXT, so a
    // huge batch builds at most about MAX_TEXT characters plus one line.
    for (auto it = lines.rbegin(); it != lines.rend() && static_cast<long>(added.length()) < MAX_TEXT; ++it)
        added += to_wx(*it) + "\n";
    wxString all = added + m_text->GetValue();
    if (static_cast<long>(all.length()) > MAX_TEXT)
    {
        all.Truncate(static_cast<size_t>(MAX_TEXT));
        // Cutting at MAX_TEXT can split a line; going back to the last newline keeps only whole
        // lines.
        all = all.BeforeLast('\n') + "\n";
    }
    m_text->ChangeValue(all);
    // Scrolling back to the start keeps the newest lines in view after the text is replaced.
    m_text->SetInsertionPoint(0);
    m_text->ShowPosition(0);
}

void CConnectLog::Clear()
{
    m_text->ChangeValue("");
}

wxString CConnectLog::text() const
{
    return m_text->GetValue();
}

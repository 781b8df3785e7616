// The connection log of one torrent: every peer the torrent met and why it
// left, newest line first. The controller feeds it once a second.
#pragma once

#include <list>
#include <string>
#include <wx/frame.h>

class XferControl;
class wxTextCtrl;

class CConnectLog : public wxFrame
{
public:
    // owner, when given, hears when the window goes.
    CConnectLog(const wxPoint& pos, const wxSize& size, const std::list<std::string>& lines,
                XferControl* owner = nullptr);
    ~CConnectLog() override;
    // The owner no longer wants to hear of the window.
    void detach() { m_owner = nullptr; }

    // Adds lines (oldest first) above what is shown, so the newest stands at
    // the top. The text is cut at the bottom beyond MAX_TEXT characters.
    void Update(std::list<std::string> lines);
    using wxFrame::Update; // the repaint the toolkit calls stays reachable
    void Clear();
    wxString text() const;

    static constexpr long MAX_TEXT = 256 * 1024;

private:
    wxTextCtrl* m_text = nullptr;
    XferControl* m_owner;
};

// The incoming-port test on its own thread (once a run, started by the
// controller at the first opening of a torrent), and the notice window the
// controller shows when the test found the port blocked, or could not test
// again so soon after a failure.
#pragma once

#include <string>
#include <wx/frame.h>
#include <wx/thread.h>

class CFirewallCheck : public wxThread
{
public:
    CFirewallCheck(unsigned port, const std::string& web_host, bool previously_failed);

protected:
    ExitCode Entry() override;

private:
    unsigned port;
    std::string m_web_host;
    bool m_previously_failed;
};

class CFirewallNotice : public wxFrame
{
public:
    enum
    {
        ID_LEARN_MORE = 55
    };

    // owner is cleared when the window goes; web_host serves the help page.
    CFirewallNotice(const wxPoint& pos, const wxSize& size, unsigned port, void* owner, bool blocked,
                    const std::string& web_host);
    ~CFirewallNotice() override;

    const wxString& message() const { return m_message; }
    void OnLearnMore(wxCommandEvent& event);

private:
    CFirewallNotice** owner;
    unsigned port;
    std::string m_web_host;
    wxString m_message;
};

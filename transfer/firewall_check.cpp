/*
 * Runs the incoming-port test on a worker thread and provides the warning frame for its result.
 * CFirewallCheck::Entry asks the test page about the port and passes the answer to
 * apply_port_test_answer, which only sets shared atomic flags. CFirewallNotice picks one of two
 * messages and opens the help page for the same port in a browser. The notice clears its owner's
 * pointer when it is destroyed.
 */
#include "transfer/firewall_check.h"

#include "gui/desktop_open.h"
#include "gui/wx_text.h"
#include "transfer/port_test.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

CFirewallCheck::CFirewallCheck(unsigned port, const std::string& web_host, bool previously_failed)
    : wxThread(wxTHREAD_DETACHED), port(port), m_web_host(web_host), m_previously_failed(previously_failed)
{
}

wxThread::ExitCode CFirewallCheck::Entry()
{
    // Ends early when the loader closes meanwhile.
    port_test_answer answer = ask_port_test(port_test_url(m_web_host, port), 10000, [this] { return TestDestroy(); });
    // When the thread was asked to stop, the answer is dropped and no flag changes.
    if (!TestDestroy())
        apply_port_test_answer(answer, m_previously_failed);
    return 0;
}

CFirewallNotice::CFirewallNotice(const wxPoint& pos, const wxSize& size, unsigned port, void* owner, bool blocked,
                                 const std::string& web_host)
    : wxFrame(nullptr, wxID_ANY, "Warning", pos, size, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX),
      owner(static_cast<CFirewallNotice**>(owner)), port(port), m_web_host(web_host)
{
    const std::string number = std::to_string(port);
    // blocked selects the message for a fresh failure. Otherwise the text explains that the test
    // can't be repeated yet.
    if (blocked)
        m_message = to_wx("SLOW DOWNLOAD PROBLEM DETECTED!\n(Incoming TCP port " + number + " blocked!)");
    else
        m_message =
            to_wx("Previously, you were unable to receive incoming internet\nconnections on TCP port " + number +
                  ".\nYou may still have this problem, but another automatic test\ncannot be run yet "
                  "because the last test occurred too recently.\nYou can run your own test by clicking the "
                  "button below.");
    auto* panel = new wxPanel(this);
    auto* text = new wxStaticText(panel, wxID_ANY, m_message, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    auto* button = new wxButton(panel, ID_LEARN_MORE, "Learn More");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(button, 0, wxALL, 4);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    sizer->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    panel->SetSizer(sizer);
    sizer->SetSizeHints(this);
    Fit();
    Bind(wxEVT_BUTTON, &CFirewallNotice::OnLearnMore, this, ID_LEARN_MORE);
}

CFirewallNotice::~CFirewallNotice()
{
    if (owner && *owner == this)
        *owner = nullptr;
}

void CFirewallNotice::OnLearnMore(wxCommandEvent&)
{
    // The help page is given the same port that the message names.
    open_browser(firewall_help_url(m_web_host, port));
}

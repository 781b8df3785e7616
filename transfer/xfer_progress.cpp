#include "transfer/xfer_progress.h"

#include "acquire/autodownload_rules.h"
#include "gui/desktop_open.h"
#include "gui/wx_text.h"
#include "storedfiles/control_file.h"
#include "transfer/port_test.h"
#include "transfer/transfer_shell.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_frame.h"
#include "transfer/xfer_texts.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

CXferProgress::CXferProgress(wxWindow* parent, const ctrl_version* ver, const char* caption_title,
                             const ctrl_torrent* t, XferControl& control, transfer_shell& shell)
    : wxDialog(parent, wxID_ANY, "Download Progress", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_control(control), m_shell(shell), title(caption_title ? caption_title : ""), version(ver), torrent(t)
{
    panel = new wxPanel(this);
    status_line = new wxStaticText(panel, wxID_ANY, "Downloading...");
    bar = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxSize(360, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    rate_text = new wxStaticText(panel, wxID_ANY, "xx.xx KiB/s");
    time_text = new wxStaticText(panel, wxID_ANY, "00:00:00", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    remaining_text = new wxStaticText(panel, wxID_ANY, "?", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    status_value = new wxStaticText(panel, wxID_ANY, "?");
    if (g_bFirewallPresent)
        slow_button = new wxButton(panel, ID_SLOW, "Too slow? Learn More.");
    hide_button = new wxButton(panel, ID_HIDE, "Hide");

    sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(status_line, 0, wxALL, 5);
    sizer->Add(bar, 0, wxEXPAND | wxALL, 5);
    // The rate, then the elapsed time and, under it, the time remaining.
    auto* times = new wxFlexGridSizer(2, 3, 5, 5);
    times->AddGrowableCol(0);
    auto time_label = [&](const char* text)
    { return new wxStaticText(panel, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT); };
    times->Add(rate_text, 0, wxALIGN_CENTER_VERTICAL);
    times->Add(time_label("Elapsed Time:"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    times->Add(time_text, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    times->AddSpacer(0);
    times->Add(time_label("Time Remaining:"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    times->Add(remaining_text, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    sizer->Add(times, 0, wxEXPAND | wxALL, 5);
    auto* status_row = new wxBoxSizer(wxHORIZONTAL);
    status_row->Add(new wxStaticText(panel, wxID_ANY, "Status:"), 0, wxRIGHT, 5);
    status_row->Add(status_value, 0);
    sizer->Add(status_row, 0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    if (slow_button)
        buttons->Add(slow_button, 0, wxALL, 4);
    buttons->Add(hide_button, 0, wxALL, 4);
    sizer->Add(buttons, 0, wxALIGN_CENTER | wxTOP, 10);
    panel->SetSizer(sizer);
    sizer->SetSizeHints(this);

    Bind(wxEVT_BUTTON, &CXferProgress::OnHide, this, ID_HIDE);
    Bind(wxEVT_BUTTON, &CXferProgress::OnSlowInfo, this, ID_SLOW);
    Update();
}

void CXferProgress::Update()
{
    // A message box shown from here runs the timer that calls here again;
    // and once the dialog is ending, the timer may still call before the
    // dialog is gone.
    if (updating || ended_with != 0)
        return;
    updating = true;
    torrent_stats stats;
    const bool running = torrent && m_control.GetGroup().get_torrent_stats(stats, torrent->infohash);

    uint32_t total = 0;
    uint32_t present = 0;
    bool gave_up = false;
    if (!running)
    {
        // Not in the engine (not started yet, or paused): nothing is known,
        // not even which pieces matter; the dialog shows nothing done and
        // waits.
    }
    else if (stats.status == SC_QUEUED)
    {
        // Not started: all it can say is how much of the whole torrent is in.
        total = stats.total_pieces;
        present = stats.pieces_have;
    }
    else
    {
        if (relevant_bits.empty())
        {
            std::string bits;
            if (m_shell.get_relevant_file_bits(version, torrent, torrent->infohash, bits))
            {
                relevant_bits = bits;
                m_control.SetRelevantBits(relevant_bits, torrent->infohash);
            }
            // A torrent that has started and still cannot say which pieces
            // hold the files never will: the reason was shown, and asking
            // again would show it every second.
            else if (!(stats.status & (SC_QUEUED | SC_ERROR)))
                gave_up = true;
        }
        total = count_pieces(relevant_bits);
        present = count_present_pieces(relevant_bits, stats.have_bits);
    }

    const download_progress_texts texts = progress_texts(title, present, total, stats);
    status_line->SetLabel(to_wx(texts.status_line));
    bar->SetValue(texts.bar);
    rate_text->SetLabel(to_wx(texts.rate));
    time_text->SetLabel(to_wx(texts.elapsed));
    remaining_text->SetLabel(to_wx(texts.remaining));
    status_value->SetLabel(to_wx(texts.status));
    status_value->SetForegroundColour(CodeToColor(stats.status, stats.tracker_error));

    for (wxStaticText* text : {status_line, rate_text, time_text, remaining_text, status_value})
        text->SetMinSize(text->GetBestSize());
    sizer->SetSizeHints(this);
    Layout();

    updating = false;
    // A torrent that cannot keep its files stops for good; the start says
    // why once the dialog has gone.
    if (gave_up || (running && stats.status == SC_ERROR))
        end_with(wxID_CANCEL);
    else if (!relevant_bits.empty() && present == total)
        finish();
}

void CXferProgress::finish()
{
    end_with(wxID_OK);
}

void CXferProgress::end_with(int code)
{
    ended_with = code;
    // Between the start of ShowModal and its loop (while the dialog is being
    // shown) the dialog is neither modal nor hidden for good: ending then
    // would leave the loop running, so it ends once the loop runs.
    if (!IsModal() && showing_modal)
        CallAfter(&CXferProgress::end_now);
    else
        end_now();
}

void CXferProgress::end_now()
{
    if (IsModal())
        EndModal(ended_with);
    else if (IsShown())
    {
        // Shown without a modal run of its own (as the tests run it).
        SetReturnCode(ended_with);
        Hide();
    }
}

int CXferProgress::ShowModal()
{
    // Decided by the first refresh, at construction.
    if (ended_with != 0)
        return ended_with;
    showing_modal = true;
    const int result = wxDialog::ShowModal();
    showing_modal = false;
    return result;
}

void CXferProgress::OnHide(wxCommandEvent&)
{
    // The download goes on in the background.
    end_with(wxID_CANCEL);
}

void CXferProgress::OnSlowInfo(wxCommandEvent&)
{
    open_browser(firewall_help_url(m_control.web_host(), m_control.GetGroup().get_listen_port()));
}

std::string CXferProgress::status_line_text() const
{
    return from_wx(status_line->GetLabel());
}

std::string CXferProgress::rate_text_value() const
{
    return from_wx(rate_text->GetLabel());
}

std::string CXferProgress::time_text_value() const
{
    return from_wx(time_text->GetLabel());
}

std::string CXferProgress::remaining_text_value() const
{
    return from_wx(remaining_text->GetLabel());
}

std::string CXferProgress::status_value_text() const
{
    return from_wx(status_value->GetLabel());
}

wxColour CXferProgress::status_value_colour() const
{
    return status_value->GetForegroundColour();
}

int CXferProgress::bar_value() const
{
    return bar->GetValue();
}

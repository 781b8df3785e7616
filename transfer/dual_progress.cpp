#include "transfer/dual_progress.h"

#include "gui/wx_text.h"
#include "support/qor_timer.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace
{
const int BAR_RANGE = 1024;
// Running the toolkit's events costs as much as hashing a block; forty
// times a second keeps the window, Cancel and the transfer timer lively.
const uint32_t YIELD_EVERY_MS = 25;
} // namespace

CDualProgress::CDualProgress(wxWindow* parent, const std::string& text, const std::string& caption)
    : wxDialog(parent, wxID_ANY, to_wx(caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      last_yield_ms(refresh_timer())
{
    panel = new wxPanel(this);
    message = new wxStaticText(panel, wxID_ANY, to_wx(text));
    for (wxGauge*& bar : bars)
        bar =
            new wxGauge(panel, wxID_ANY, BAR_RANGE, wxDefaultPosition, wxSize(300, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    cancel = new wxButton(panel, wxID_CANCEL, "Cancel");
    cancel->Bind(wxEVT_BUTTON, &CDualProgress::OnCancel, this);

    sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(message, 0, wxALL, 5);
    for (wxGauge* bar : bars)
        sizer->Add(bar, 0, wxEXPAND | wxALL, 5);
    sizer->Add(cancel, 0, wxALIGN_CENTER | wxALL, 10);
    panel->SetSizer(sizer);
    sizer->SetSizeHints(this);
    Show(true);
}

void CDualProgress::SetMax(unsigned bar, unsigned long long value)
{
    if (bar < 2)
        max[bar] = value;
}

bool CDualProgress::UpdateProgress(unsigned bar, unsigned long long value)
{
    if (bar < 2)
    {
        position[bar] = 0;
        if (max[bar] != 0)
        {
            // Exact for any 64-bit value: the product can need 74 bits.
            unsigned __int128 scaled = static_cast<unsigned __int128>(value) * BAR_RANGE / max[bar];
            position[bar] = scaled > BAR_RANGE ? BAR_RANGE : static_cast<int>(scaled);
        }
    }
    if (get_elapsed_ms(last_yield_ms) >= YIELD_EVERY_MS)
    {
        // The screen changes only while events run, so the bars are set
        // right before that, and only when they moved.
        for (unsigned i = 0; i < 2; ++i)
        {
            if (bars[i]->GetValue() != position[i])
                bars[i]->SetValue(position[i]);
        }
        wxYieldIfNeeded();
        last_yield_ms = refresh_timer();
    }
    return !canceled;
}

void CDualProgress::UpdateText(const std::string& text)
{
    message->SetLabel(to_wx(text));
    sizer->SetSizeHints(this);
    Layout();
}

std::string CDualProgress::GetText() const
{
    return from_wx(message->GetLabel());
}

void CDualProgress::OnCancel(wxCommandEvent&)
{
    // The work notices at its next update and ends; the window stays until
    // then, so the bars show where it stopped.
    canceled = true;
}

// A non-modal progress dialog for long local work with an inner and an outer
// measure: one line of text, two bars (the current item and all items) and
// a Cancel button. The MD5 check of a game version drives it, file by file.
#pragma once

#include <cstdint>
#include <string>
#include <wx/dialog.h>

class wxButton;
class wxGauge;
class wxPanel;
class wxStaticText;

class CDualProgress : public wxDialog
{
public:
    // Builds the dialog and shows it at once.
    CDualProgress(wxWindow* parent, const std::string& message, const std::string& caption);

    // Bar 0 or 1; other bar numbers are ignored.
    void SetMax(unsigned bar, unsigned long long max);
    // Sets the bar to value / max of its 1024 steps, lets pending GUI events
    // run (at most every 25 ms: callers update after every small block of
    // work), and returns false once Cancel has been pressed. Another bar
    // number only lets the events run.
    bool UpdateProgress(unsigned bar, unsigned long long value);
    void UpdateText(const std::string& message);

    bool WasCanceled() const { return canceled; }
    std::string GetText() const;

private:
    void OnCancel(wxCommandEvent& event);

    bool canceled = false;
    wxPanel* panel = nullptr;
    wxStaticText* message = nullptr;
    wxGauge* bars[2] = {nullptr, nullptr};
    wxButton* cancel = nullptr;
    wxSizer* sizer = nullptr;
    unsigned long long max[2] = {1024, 1024};
    int position[2] = {0, 0};
    uint32_t last_yield_ms;
};

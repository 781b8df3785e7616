// The two-bar dialog as the place a verification reports to.
#pragma once

#include "acquire/file_verify.h"
#include "transfer/dual_progress.h"

#include <functional>
#include <wx/utils.h>

class dialog_sink : public dual_progress_sink
{
public:
    explicit dialog_sink(CDualProgress& dialog) : m_dialog(dialog) {}
    void set_max(unsigned bar, uint64_t max) override { m_dialog.SetMax(bar, max); }
    bool update(unsigned bar, uint64_t value) override { return m_dialog.UpdateProgress(bar, value); }
    void set_text(const std::string& text) override { m_dialog.UpdateText(text); }

private:
    CDualProgress& m_dialog;
};

// Runs a check behind the two-bar "Please Wait" dialog with a busy cursor.
// The dialog lets events run between blocks; nothing but its Cancel may
// start other work meanwhile (a second Start above all).
inline void with_verify_dialog(wxWindow* parent, const std::function<void(dual_progress_sink&)>& check)
{
    wxBusyCursor busy;
    CDualProgress* dialog = new CDualProgress(parent, "Verifying one or more possibly large files ...", "Please Wait");
    {
        wxWindowDisabler others(dialog);
        dialog_sink sink(*dialog);
        check(sink);
    }
    dialog->Destroy();
}

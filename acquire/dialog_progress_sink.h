// The two-bar dialog as the place a verification reports to.
#pragma once

#include "acquire/file_verify.h"
#include "transfer/dual_progress.h"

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

// Shared by the in-process GUI tests: the toolkit is started once by
// gui_test_main.cpp; these helpers pump its events and read modal boxes.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#define wxTEST_DIALOG_HOOK_CLASS gtest_modal_hook
#include <wx/msgdlg.h>
#include <wx/testing.h>

// A wrong or missing dialog fails the test instead of aborting the run.
class gtest_modal_hook : public wxTestingModalHook
{
public:
    gtest_modal_hook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_string(); }
};

// Expects a message box; records its caption and message (and, when asked,
// the icon it shows: wxICON_NONE, wxICON_ERROR ...) and answers it.
class expect_box : public wxExpectModalBase<wxMessageDialog, expect_box>
{
public:
    expect_box(std::vector<std::pair<std::string, std::string>>& seen, int answer = wxID_OK,
               std::vector<long>* icons = nullptr)
        : m_seen(seen), m_answer(answer), m_icons(icons)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen.emplace_back(dlg->GetTitle().utf8_string(), dlg->GetMessage().utf8_string());
        if (m_icons)
            m_icons->push_back(dlg->GetEffectiveIcon());
        return m_answer;
    }

private:
    std::vector<std::pair<std::string, std::string>>& m_seen;
    int m_answer;
    std::vector<long>* m_icons;
};

class wxWindow;
// Saves what the screen shows of win as name in the build directory, for a
// person to look at.
void save_screenshot(wxWindow* win, const std::string& name);

// Expects dlg, shown, to lie centred on its parent as far as the screen
// lets it.
void expect_centred_on_parent(wxWindow* dlg);

// Runs the toolkit's events until cond holds or ms passed.
bool yield_until(const std::function<bool()>& cond, int ms = 5000);
void yield_for(int ms);

// While it lives, a dialog shown modally runs its own modal loop instead of
// failing the test as a stray: for a test that presses the dialog's own
// buttons to end it.
class real_modal_dialogs
{
public:
    real_modal_dialogs();
    ~real_modal_dialogs();
    real_modal_dialogs(const real_modal_dialogs&) = delete;
    real_modal_dialogs& operator=(const real_modal_dialogs&) = delete;
};

// The working directory for a test program directory; restored afterwards.
class cwd_guard
{
public:
    cwd_guard();
    ~cwd_guard();

private:
    std::string m_old;
};

// A program directory: config.xml, images/, and a home directory.
struct program_dir
{
    explicit program_dir(const std::string& root);
    std::string root;
    std::string home;
};

#include "tests/app/test_program_dir.h"
#include "tests/testutil/testutil.h"

class MyApp;
class MyFrame;

// A loader started in-process on a fresh program directory; closed and its
// single-instance guard stopped at the end of the test.
class loader_test : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the program directory (and the stand-in ./ombrix when asked).
    void make_program_dir(bool with_emulator = true);
    // Runs the start-up with "-homedir <home>" plus extra.
    bool start(const std::vector<std::string>& extra = {});
    // Closes the main window the way the user does and waits until it is gone.
    void close_window();
    // Stops the single-instance guard, so that a later start in the same
    // test runs as a new loader.
    void release_instance_guard();

    MyApp& app();
    MyFrame* frame();
    std::string root() const { return m_dir.path(); }
    std::string home() const { return m_dir.file("home"); }

private:
    testutil::scratch_dir m_dir;
    cwd_guard m_cwd;
};

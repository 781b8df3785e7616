// Starts the toolkit once for all in-process GUI tests, with a guard that
// fails any test that opens a dialog it did not expect, and wx assertions
// turned into test failures.
#include "tests/app/gui_test.h"

#include "app/my_app.h"
#include "net/qor_net.h"
#include "support/qor_process.h"
#include "tests/testutil/testutil.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/stopwatch.h>

namespace
{
class stray_dialog_guard : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        ADD_FAILURE() << "unexpected dialog: " << dialog->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

stray_dialog_guard* g_guard = nullptr;

// The program's own application class, without its start-up: the tests
// run the start-up themselves with the arguments they need.
class TestApp : public MyApp
{
public:
    bool OnInit() override { return true; }
    int OnExit() override { return 0; }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

bool yield_until(const std::function<bool()>& cond, int ms)
{
    wxStopWatch watch;
    while (!cond())
    {
        if (watch.Time() > ms)
            return false;
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle(); // also deletes destroyed windows
        wxMilliSleep(5);
    }
    return true;
}

void save_screenshot(wxWindow* win, const std::string& name)
{
    const wxRect rect = win->GetScreenRect();
    wxBitmap shot(rect.GetWidth(), rect.GetHeight());
    wxMemoryDC mem(shot);
    wxScreenDC screen;
    mem.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    mem.SelectObject(wxNullBitmap);
    EXPECT_TRUE(shot.SaveFile(wxString::FromUTF8(testutil::binary_dir() + "/" + name), wxBITMAP_TYPE_PNG));
}

void expect_centred_on_parent(wxWindow* dlg)
{
    // Centred on the parent, pushed inside the screen where it would leave it.
    const wxRect parent = dlg->GetParent()->GetScreenRect();
    const wxRect screen = wxDisplay(dlg).GetClientArea();
    const wxRect got = dlg->GetScreenRect();
    auto inside = [](int start, int length, int lo, int hi) { return std::max(lo, std::min(start, hi - length)); };
    const int x = inside(parent.x + (parent.width - got.width) / 2, got.width, screen.x, screen.GetRight() + 1);
    const int y = inside(parent.y + (parent.height - got.height) / 2, got.height, screen.y, screen.GetBottom() + 1);
    // A few pixels for the frame and for a size that settled after the move.
    EXPECT_NEAR(x, got.x, 12) << "parent at " << parent.x << "," << parent.y << " " << parent.width << "x"
                              << parent.height << ", dialog " << got.width << "x" << got.height;
    EXPECT_NEAR(y, got.y, 12) << "parent at " << parent.x << "," << parent.y << " " << parent.width << "x"
                              << parent.height << ", dialog " << got.width << "x" << got.height;
}

real_modal_dialogs::real_modal_dialogs()
{
    if (g_guard)
        g_guard->Unregister();
}

real_modal_dialogs::~real_modal_dialogs()
{
    if (g_guard)
        g_guard->Register();
}

void yield_for(int ms)
{
    yield_until([] { return false; }, ms);
}

cwd_guard::cwd_guard()
{
    char buf[4096];
    m_old = getcwd(buf, sizeof buf) ? buf : "/";
}

cwd_guard::~cwd_guard()
{
    if (chdir(m_old.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << m_old;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg)
        {
            ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " at " << file.utf8_string() << ":" << line
                          << ": " << msg.utf8_string();
        });
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    wxInitAllImageHandlers();
    stray_dialog_guard guard;
    guard.Register();
    g_guard = &guard;
    int rc = RUN_ALL_TESTS();
    g_guard = nullptr;
    guard.Unregister();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}

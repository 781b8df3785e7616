// The loader's "Preferences" dialog inside the loader: its rows, what Apply
// stores and what the controller then corrects, auto-downloading switched
// off and on again, and Close without Apply.
#include "tests/app/gui_test.h"

#include "app/main_frame.h"
#include "options/the_vars.h"
#include "support/qorm.h"
#include "tests/transfer/transfer_lab.h"
#include "transfer/gui_prefs.h"
#include "transfer/port_test.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_frame.h"

#include <functional>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

// Runs act on the open dialog, then closes it as "Close" does.
class expect_prefs : public wxExpectModalBase<GUIPrefs, expect_prefs>
{
public:
    // The action is kept and run from OnInvoked, so everything it checks and edits happens while
    // the dialog is still open, before the intercepted ShowModal returns to open_prefs.
    explicit expect_prefs(std::function<void(GUIPrefs*)> act) : m_act(std::move(act)) {}

protected:
    // Returning wxID_CLOSE makes the intercepted ShowModal hand back the same result a press of
    // Close would, after the action has run.
    int OnInvoked(GUIPrefs* dlg) const override
    {
        m_act(dlg);
        return wxID_CLOSE;
    }

private:
    std::function<void(GUIPrefs*)> m_act;
};

// Sends the button event straight to the dialog's own handlers, so Apply or Close runs at once and
// its effects can be checked on the very next line, with no click or event loop needed.
void press(GUIPrefs* dlg, int id)
{
    wxCommandEvent event(wxEVT_BUTTON, id);
    dlg->ProcessWindowEvent(event);
}

// Each test starts with cleared port-test flags and a program directory; the flags are cleared
// again after teardown, so a verdict one test leaves cannot show up in the next.
class preferences : public loader_test
{
protected:
    void SetUp() override
    {
        loader_test::SetUp();
        reset_port_test_flags();
        make_program_dir();
    }
    void TearDown() override
    {
        loader_test::TearDown();
        // Cleared after loader_test::TearDown, so whatever the loader's shutdown leaves in the
        // flags is gone as well.
        reset_port_test_flags();
    }
    void open_prefs()
    {
        // The dialog is opened through the main frame's menu command, the same route the
        // Preferences menu item takes, so the frame's handler builds it.
        wxCommandEvent event(wxEVT_MENU, ID_PREFERENCES);
        frame()->ProcessWindowEvent(event);
    }
    std::string label(wxStaticText* text) { return text->GetLabel().utf8_string(); }
    // The preferences dialog in its modal loop, or null.
    static GUIPrefs* open_dialog()
    {
        // Only a GUIPrefs inside its modal loop counts, so a dialog that is merely built or
        // already ended gives null.
        for (wxWindow* win : wxTopLevelWindows)
            if (auto* dlg = dynamic_cast<GUIPrefs*>(win); dlg && dlg->IsModal())
                return dlg;
        return nullptr;
    }
};
} // namespace

TEST_F(preferences, RowsShowTheValuesInForce)
{
    ASSERT_TRUE(start());
    // Set on the option model before opening, so the rows must show this value rather than a
    // default; 2048 bytes per second reads as 2.00 KiB/s (2048 / 1024).
    g_the_vars.ul_bytes_per_s = 2048;
    wxTEST_DIALOG(open_prefs(),
                  expect_prefs(
                      [&](GUIPrefs* dlg)
                      {
                          EXPECT_EQ(dlg->GetTitle(), "Preferences");
                          EXPECT_EQ(dlg->ul_entry->GetValue(), "2048");
                          EXPECT_EQ(label(dlg->ul_current), "2048 (2.00 KiB/s)");
                          EXPECT_EQ(label(dlg->dl_current), "0");
                          EXPECT_EQ(label(dlg->peers_current), "50");
                          EXPECT_EQ(label(dlg->port_current), "0");
                          EXPECT_EQ(label(dlg->piece_current), "Rarest First");
                          EXPECT_EQ(label(dlg->torrent_current), "Enabled");
                          EXPECT_EQ(dlg->torrent_choice->GetString(0), "Enabled *");
                          EXPECT_EQ(dlg->torrent_choice->GetToolTipText(),
                                    "If you have internet access, enable this.\nOtherwise, disable this.");
                          // The star on the recommended choices is explained, in
                          // green as on the game options pages.
                          wxStaticText* note = nullptr;
                          // The note is found by its label among the children of the dialog's
                          // first child, the same window whose children are checked for width
                          // below.
                          for (wxWindow* child : dlg->GetChildren()[0]->GetChildren())
                              if (child->GetLabel() == "* Recommended")
                                  note = dynamic_cast<wxStaticText*>(child);
                          ASSERT_NE(note, nullptr);
                          EXPECT_EQ(note->GetForegroundColour(), wxColour(0, 80, 0));
                          EXPECT_TRUE(note->IsShown());
                          // A larger y places the note beneath the auto-downloading choice.
                          EXPECT_GT(note->GetPosition().y, dlg->torrent_choice->GetPosition().y);
                          // For a person to look at.
                          dlg->Show();
                          // 300 ms of event processing lets the shown dialog lay out and draw
                          // before the screenshot is taken; it is hidden again afterwards.
                          yield_for(300);
                          save_screenshot(dlg, "loader_preferences.png");
                          dlg->Hide();
                          // Nothing is cut off: every row is as wide as it needs.
                          for (wxWindow* child : dlg->GetChildren()[0]->GetChildren())
                              EXPECT_GE(child->GetSize().x, child->GetBestSize().x) << child->GetLabel();
                      }));
}

TEST_F(preferences, OpensOverTheMainWindow)
{
    ASSERT_TRUE(start());
    // Where the main window opens, near the screen's corner, and moved to
    // the middle of the screen.
    for (const wxPoint at : {wxPoint(50, 50), wxPoint(400, 350)})
    {
        SCOPED_TRACE(at.x);
        // The frame is moved and given 50 ms to process the move before the dialog is placed
        // against it.
        frame()->Move(at);
        yield_for(50);
        wxTEST_DIALOG(open_prefs(), expect_prefs(
                                        [&](GUIPrefs* dlg)
                                        {
                                            // Centring is checked only after the dialog is shown
                                            // and has had 100 ms to be placed.
                                            dlg->Show();
                                            yield_for(100);
                                            expect_centred_on_parent(dlg);
                                            dlg->Hide();
                                        }));
    }
}

TEST_F(preferences, ApplyStoresTheEntriesAndShowsTheCorrections)
{
    ASSERT_TRUE(start());
    // The two expect_box entries record, in order, the box from the upload correction and the box
    // from the port correction.
    boxes seen;
    wxTEST_DIALOG(open_prefs(),
                  expect_prefs(
                      [&](GUIPrefs* dlg)
                      {
                          // The text "2 KiB" is expected to end up as 2 peers, and the empty
                          // download entry as 0.
                          dlg->peers_entry->SetValue("2 KiB");
                          // 500 bytes per second is below the 1 KiB/s minimum, so the controller
                          // raises it to 1024 and reports this in the first box.
                          dlg->ul_entry->SetValue("500");
                          dlg->dl_entry->SetValue("");
                          dlg->piece_choice->SetSelection(1);
                          press(dlg, GUIPrefs::ID_APPLY);
                          EXPECT_EQ(g_the_vars.max_peers, 2);
                          EXPECT_EQ(g_the_vars.ul_bytes_per_s, 1024);
                          EXPECT_EQ(g_the_vars.dl_bytes_per_s, 0);
                          EXPECT_EQ(g_the_vars.piece_pri_idx.get_index(), 1u);
                          // The refresh shows the corrected value.
                          EXPECT_EQ(dlg->ul_entry->GetValue(), "1024");
                          EXPECT_EQ(label(dlg->ul_current), "1024 (1.00 KiB/s)");
                          EXPECT_EQ(label(dlg->piece_current), "Required First");
                          // 70000 lies above the largest port, 65535, so the controller stores 0,
                          // the default range, reports it in the second box, and the row shows 0.
                          dlg->port_entry->SetValue("70000");
                          press(dlg, GUIPrefs::ID_APPLY);
                          EXPECT_EQ(label(dlg->port_current), "0");
                      }),
                  expect_box(seen), expect_box(seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("Error!"), std::string("Upload max cannot be below 1.0 KiB/s")));
    EXPECT_EQ(seen[1].second, "Requested port (70000) is out of range.\nResetting to default port range.");
    EXPECT_EQ(g_the_vars.bt_listen_port, 0);
    // Even after the port fallback, the controller is expected to be listening.
    ASSERT_NE(g_xfer_control, nullptr);
    EXPECT_TRUE(g_xfer_control->core().listening());
}

TEST_F(preferences, CloseWithoutApplyChangesNothing)
{
    ASSERT_TRUE(start());
    // The dialog runs its own modal loop here, and the edit and the press of
    // "Close" happen inside it.
    real_modal_dialogs real;
    bool pressed = false;
    // CallAfter queues the lambda, so it runs only once open_prefs below has entered the dialog's
    // modal loop and that loop handles events.
    frame()->CallAfter(
        [&]
        {
            GUIPrefs* dlg = open_dialog();
            ASSERT_NE(dlg, nullptr);
            // Each edit touches an option that must stay unchanged, since Apply is never pressed.
            dlg->ul_entry->SetValue("99999");
            dlg->port_entry->SetValue("7000");
            dlg->torrent_choice->SetSelection(1);
            dlg->firewall_choice->SetSelection(1);
            press(dlg, GUIPrefs::ID_CLOSE);
            pressed = true;
        });
    // A "Close" that does not end the dialog fails the test instead of
    // leaving it open for ever.
    wxTimer rescue;
    rescue.Bind(wxEVT_TIMER,
                [&](wxTimerEvent&)
                {
                    if (GUIPrefs* dlg = open_dialog())
                    {
                        ADD_FAILURE() << "Close left the dialog open";
                        dlg->EndModal(wxID_CANCEL);
                    }
                });
    // Started before open_prefs, which blocks until the modal loop ends; after 10 s the timer ends
    // the loop with wxID_CANCEL and records a failure.
    rescue.StartOnce(10000);
    open_prefs();
    // Stopped as soon as open_prefs returns, so the timer cannot fire on a later dialog.
    rescue.Stop();
    EXPECT_TRUE(pressed);
    // These are the starting values of the options edited above: no upload limit, port 0,
    // auto-downloading and the port test both enabled.
    EXPECT_EQ(g_the_vars.ul_bytes_per_s, 0);
    EXPECT_EQ(g_the_vars.bt_listen_port, 0);
    EXPECT_TRUE(g_the_vars.use_torrent.get_enabled());
    EXPECT_TRUE(g_the_vars.firewall_test.get_enabled());
    ASSERT_NE(g_xfer_control, nullptr);
    EXPECT_TRUE(g_xfer_control->core().listening());
}

TEST_F(preferences, AutoDownloadingOffStopsEverythingAndOnAgainResumes)
{
    btfixture::scripted_tracker tracker;
    // Every announce gets an empty peer list and an 1800 s interval, so the torrent runs without
    // traffic and only its started and stopped announces show.
    tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers0:e"));
    auto t = xferlab::make_test_torrent(root(), "prefs", tracker.url(), {20000}, 16384, 2);
    ASSERT_TRUE(start());
    bt_vars bt;
    bt.filename = t.torrent_file;
    bt.savedir = t.seed_dir;
    bt.active = true;
    g_the_vars.torrents.push_back(bt);
    std::string err;
    ASSERT_TRUE(g_xfer_control->OpenTorrentFile(&g_the_vars.torrents[0], err)) << err;
    // Waiting for this first started announce means the count of 2 further down can only come from
    // a second opening.
    ASSERT_TRUE(yield_until([&] { return xferlab::tracker_saw(tracker, "event=started"); }, 20000));
    wxCommandEvent transfers(wxEVT_MENU, ID_TRANSFERS);
    // The transfers window is opened here so the test can later check that switching off closes
    // it.
    frame()->ProcessWindowEvent(transfers);
    ASSERT_NE(frame()->get_xfer_frame(), nullptr);

    wxTEST_DIALOG(open_prefs(), expect_prefs(
                                    [&](GUIPrefs* dlg)
                                    {
                                        // Index 1 is Disabled; the label check just after Apply
                                        // shows the change takes effect while the dialog is still
                                        // open.
                                        dlg->torrent_choice->SetSelection(1);
                                        press(dlg, GUIPrefs::ID_APPLY);
                                        EXPECT_EQ(label(dlg->torrent_current), "Disabled");
                                    }));
    EXPECT_EQ(frame()->get_xfer_frame(), nullptr);
    EXPECT_EQ(g_xfer_control->GetGroup().get_torrent_count(), 0u);
    EXPECT_FALSE(g_xfer_control->IsRunning());
    EXPECT_TRUE(xferlab::tracker_saw(tracker, "event=stopped"));
    EXPECT_TRUE(g_the_vars.torrents[0].active); // to run again when switched on

    wxTEST_DIALOG(open_prefs(), expect_prefs(
                                    [&](GUIPrefs* dlg)
                                    {
                                        // Index 0 is Enabled; Apply must start listening again and
                                        // reopen the stored, still active torrent.
                                        dlg->torrent_choice->SetSelection(0);
                                        press(dlg, GUIPrefs::ID_APPLY);
                                    }));
    EXPECT_TRUE(g_xfer_control->core().listening());
    EXPECT_EQ(g_xfer_control->GetGroup().get_torrent_count(), 1u);
    EXPECT_TRUE(g_xfer_control->IsRunning());
    // A second started announce shows that the torrent really was opened again, not just kept in
    // the group.
    EXPECT_TRUE(yield_until([&] { return xferlab::tracker_count(tracker, "event=started") == 2; }, 20000));
}

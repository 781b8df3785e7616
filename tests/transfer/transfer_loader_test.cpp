// The transfers inside the loader, started in-process on a test program
// directory: the trackers hear "stopped" when the loader closes and when a
// game starts, the torrents seed again once the emulator has ended, the
// transfers window follows the running torrents, a running torrent removed
// from it stops and leaves its files, and the incoming-port test runs once
// against our own port-test page.
#include "tests/app/gui_test.h"

#include "app/main_frame.h"
#include "app/my_app.h"
#include "options/the_vars.h"
#include "support/qor_timer.h"
#include "support/qorm.h"
#include "tests/transfer/transfer_lab.h"
#include "tools/porttest-page/porttest_page.h"
#include "transfer/completed_files_dialog.h"
#include "transfer/firewall_check.h"
#include "transfer/port_test.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_frame.h"

#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

using xferlab::tracker_count;
using xferlab::tracker_saw;

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;
const std::string NO_PEERS = btfixture::http_ok("d8:intervali1800e5:peers0:e");

class loader_transfers : public loader_test
{
protected:
    void SetUp() override
    {
        loader_test::SetUp();
        reset_port_test_flags();
        saved_web_host = g_strWebHost;
        g_strListenAddress = "127.0.0.1";
        port = testutil::free_loopback_port();
        tracker.answer_always(NO_PEERS);
        make_program_dir();
    }
    void TearDown() override
    {
        loader_test::TearDown();
        g_strListenAddress.clear();
        g_strWebHost = saved_web_host;
        reset_port_test_flags();
    }

    // A complete torrent in the program's data directory.
    xferlab::test_torrent& torrent(const std::string& name)
    {
        torrents.push_back(xferlab::make_test_torrent(root(), name, tracker.url(), {50000, 20000}, 16384, 5));
        return torrents.back();
    }

    // The test program's preferences with the transfer settings and these
    // torrents (running, not managed) added.
    void write_prefs(bool firewall_test = false, bool firewall_failed = false)
    {
        std::string btg = "\t<globals tab=\"4294967295\" >\n\t\t<btg ul_bytes_per_s=\"0\" dl_bytes_per_s=\"0\" "
                          "piece_pri_idx=\"0\" max_peers=\"50\" bt_listen_port=\"" +
                          std::to_string(port) + "\" " + (firewall_test ? "" : "firewall_test=\"0\" ") +
                          "firewall_test_failed=\"" + (firewall_failed ? "1" : "0") + "\" >\n";
        for (const auto& t : torrents)
            btg += "\t\t\t<torrent filename=\"" + t.torrent_file + "\" savedir=\"" + t.seed_dir +
                   "\" infohash=\"\" ul_bytes=\"0\" dl_bytes=\"0\" active=\"1\" managed=\"0\" />\n";
        btg += "\t\t</btg>\n\t</globals>\n";
        const std::string path = home() + "/OmbrixLoaderPrefs.xml";
        std::string text = testutil::read_file(path);
        text.insert(text.find('\n') + 1, btg);
        testutil::write_file(path, text);
    }

    std::string saved_prefs() { return testutil::read_file(home() + "/OmbrixLoaderPrefs.xml"); }

    // Closes the loader and lets the next start in this test run as a new
    // one (its single-instance port free again, the port test not yet run).
    void end_run()
    {
        close_window();
        release_instance_guard();
        reset_port_test_flags();
    }

    btfixture::scripted_tracker tracker;
    std::vector<xferlab::test_torrent> torrents;
    unsigned port = 0;
    std::string saved_web_host;
};

size_t position_of(const std::vector<std::string>& requests, const std::string& text, size_t nth)
{
    for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i].find(text) != std::string::npos && nth-- == 0)
            return i;
    return requests.size();
}
} // namespace

TEST_F(loader_transfers, ClosingTheLoaderTellsTheTrackerAndKeepsTheRecord)
{
    auto& t = torrent("close");
    write_prefs();
    ASSERT_TRUE(start());
    ASSERT_NE(g_xfer_control, nullptr);
    ASSERT_TRUE(yield_until([&] { return tracker_saw(tracker, "event=started"); }, 20000));

    const uint32_t closing = refresh_timer();
    close_window();
    EXPECT_LT(get_elapsed_ms(closing), 10000u); // the tracker answered; no 29-second wait
    EXPECT_TRUE(tracker_saw(tracker, "event=stopped"));
    EXPECT_EQ(g_xfer_control, nullptr);
    const std::string prefs = saved_prefs();
    EXPECT_NE(prefs.find("infohash=\"" + qorm::bin2hex(t.infohash) + "\""), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("active=\"1\""), std::string::npos);
}

TEST_F(loader_transfers, AGameStopsTheTransfersAndTheySeedAgainAfterwards)
{
    auto& t = torrent("game");
    write_prefs();
    testutil::write_file(root() + "/standin_exit.txt", "0");
    ASSERT_TRUE(start());
    ASSERT_TRUE(yield_until([&] { return tracker_saw(tracker, "event=started"); }, 20000));

    wxCommandEvent start_game(wxEVT_BUTTON, ID_START);
    frame()->ProcessWindowEvent(start_game);
    // Stopped before the emulator ran, started again once it had ended.
    ASSERT_TRUE(yield_until([&] { return tracker_count(tracker, "event=started") == 2; }, 20000));
    std::vector<std::string> requests = tracker.requests();
    size_t stopped = position_of(requests, "event=stopped", 0);
    ASSERT_LT(stopped, requests.size());
    EXPECT_GT(position_of(requests, "event=started", 1), stopped);

    // A leecher finds the loader through the tracker and gets every byte.
    tracker.answer_always(xferlab::answer_with_peer(static_cast<uint16_t>(port)));
    testutil::run_command("mkdir -p " + root() + "/leech");
    xferlab::torrent_process leecher(t.torrent_file, root() + "/leech", testutil::free_loopback_port(),
                                     root() + "/leecher.log", false);
    int status = -1;
    ASSERT_TRUE(yield_until([&] { return leecher.ended(status); }, 60000))
        << testutil::read_file(root() + "/leecher.log");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testutil::read_file(root() + "/leech/game/file0.bin"), t.files[0].data);
    EXPECT_EQ(testutil::read_file(root() + "/leech/game/file1.bin"), t.files[1].data);
}

TEST_F(loader_transfers, TheTransfersWindowFollowsTheRunningTorrents)
{
    auto& t = torrent("shown");
    write_prefs();
    ASSERT_TRUE(start());
    wxCommandEvent open(wxEVT_MENU, ID_TRANSFERS);
    frame()->ProcessWindowEvent(open);
    XferFrame* window = frame()->get_xfer_frame();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetTitle(), "Transfers");
    // Nothing selected: the first torrent's statistics are shown.
    ASSERT_TRUE(yield_until(
        [&]
        {
            return window->values[SL_INFO_HASH]->GetLabel() == qorm::bin2hex(t.infohash) &&
                   window->torrent_list->GetItemText(0, TC_STATUS) != "Queued";
        },
        20000));
    EXPECT_EQ(window->torrent_list->GetItemCount(), 1);
    EXPECT_EQ(window->torrent_list->GetItemText(0, TC_TORRENT).utf8_string(), t.torrent_file);
    EXPECT_EQ(window->torrent_list->GetItemText(0, TC_PERCENT), "100.0");
    EXPECT_EQ(window->values[SL_PIECE_COUNT]->GetLabel(), "5 of 5");
    EXPECT_TRUE(window->GetStatusBar()->GetStatusText().StartsWith("UL: "));

    // The menu item raises the open window instead of making a second one.
    frame()->ProcessWindowEvent(open);
    EXPECT_EQ(frame()->get_xfer_frame(), window);

    // Pausing from the window stops the torrent and tells the tracker.
    window->context_idx = 0;
    wxCommandEvent toggle(wxEVT_MENU, XferFrame::ID_TOGGLE);
    window->ProcessWindowEvent(toggle);
    EXPECT_FALSE(g_the_vars.torrents[0].active);
    EXPECT_TRUE(tracker_saw(tracker, "event=stopped"));
    ASSERT_TRUE(yield_until([&] { return window->torrent_list->GetItemText(0, TC_STATUS) == "Stopped"; }, 3000));
    window->ProcessWindowEvent(toggle);
    EXPECT_TRUE(g_the_vars.torrents[0].active);

    // A resume that fails says why.
    window->ProcessWindowEvent(toggle); // pause again
    std::remove(t.torrent_file.c_str());
    boxes seen;
    wxTEST_DIALOG(window->ProcessWindowEvent(toggle), expect_box(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "File " + t.torrent_file + " could not be opened.");
}

TEST_F(loader_transfers, RemovingARunningTorrentStopsItAndKeepsItsFiles)
{
    const auto kept = torrent("kept");
    const auto gone = torrent("gone");
    write_prefs();
    ASSERT_TRUE(start());
    ASSERT_TRUE(yield_until([&] { return tracker_count(tracker, "event=started") == 2; }, 20000));
    wxCommandEvent open(wxEVT_MENU, ID_TRANSFERS);
    frame()->ProcessWindowEvent(open);
    XferFrame* window = frame()->get_xfer_frame();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(yield_until([&] { return window->torrent_list->GetItemCount() == 2; }, 5000));
    window->torrent_list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    yield_for(20);
    ASSERT_EQ(window->selected_idx, 1);

    window->context_idx = 1;
    wxCommandEvent remove(wxEVT_MENU, XferFrame::ID_REMOVE);
    boxes seen;
    wxTEST_DIALOG(window->ProcessWindowEvent(remove), expect_box(seen, wxID_OK));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Are you sure you want to remove the torrent?");
    ASSERT_EQ(g_the_vars.torrents.size(), 1u);
    EXPECT_EQ(g_the_vars.torrents[0].filename, kept.torrent_file);
    EXPECT_EQ(g_xfer_control->GetGroup().get_torrent_count(), 1u);
    EXPECT_EQ(g_xfer_control->GetGroup().find_torrent(gone.infohash), nullptr);
    EXPECT_EQ(tracker_count(tracker, "event=stopped"), 1u);
    // The files stay on disk.
    EXPECT_EQ(testutil::read_file(gone.seed_dir + "/gone/file0.bin"), gone.files[0].data);
    // The remaining torrent is shown at the next tick, its statistics too.
    ASSERT_TRUE(yield_until(
        [&]
        {
            return window->torrent_list->GetItemCount() == 1 &&
                   window->values[SL_INFO_HASH]->GetLabel() == qorm::bin2hex(kept.infohash);
        },
        5000));
    close_window();
    EXPECT_EQ(saved_prefs().find(gone.torrent_file), std::string::npos);
}

TEST_F(loader_transfers, ThePortTestRunsOncePerRunAgainstTheLocalPage)
{
    porttest_page::options opts;
    opts.allow_local = true; // the loader calls from loopback
    porttest_page page(opts);
    ASSERT_TRUE(page.ok()) << page.why_not();
    torrent("one");
    torrent("two");
    write_prefs(true, false);

    // Our port is reachable: the page says so and nothing is shown.
    ASSERT_TRUE(start({"-test_web_host", page.host()}));
    ASSERT_TRUE(yield_until([&] { return page.counts().open == 1; }, 20000));
    yield_for(300);
    EXPECT_EQ(g_firewall_notice, nullptr);
    EXPECT_EQ(page.counts().asked, 1u); // two torrents, one test
    end_run();
    EXPECT_NE(saved_prefs().find("firewall_test_failed=\"0\""), std::string::npos);

    // Listening where the page cannot reach us: blocked.
    g_strListenAddress = "127.0.0.2";
    ASSERT_TRUE(start({"-test_web_host", page.host()}));
    ASSERT_TRUE(yield_until([&] { return g_firewall_notice != nullptr; }, 20000));
    EXPECT_EQ(g_firewall_notice->message(),
              "SLOW DOWNLOAD PROBLEM DETECTED!\n(Incoming TCP port " + std::to_string(port) + " blocked!)");
    EXPECT_TRUE(g_bFirewallPresent);
    end_run();
    EXPECT_EQ(g_firewall_notice, nullptr);
    EXPECT_NE(saved_prefs().find("firewall_test_failed=\"1\""), std::string::npos);

    // The next run, too soon after the failure: the page does not test, and
    // the notice says the problem may remain.
    ASSERT_TRUE(start({"-test_web_host", page.host()}));
    ASSERT_TRUE(yield_until([&] { return g_firewall_notice != nullptr; }, 20000));
    EXPECT_TRUE(g_firewall_notice->message().StartsWith("Previously, you were unable"));
    EXPECT_FALSE(g_bFirewallPresent);
    EXPECT_EQ(page.counts().not_run, 1u);
    end_run();
    EXPECT_NE(saved_prefs().find("firewall_test_failed=\"1\""), std::string::npos);

    // An unreachable page changes nothing.
    ASSERT_TRUE(start({"-test_web_host", "127.0.0.1:" + std::to_string(testutil::free_loopback_port())}));
    ASSERT_TRUE(yield_until([] { return g_bFirewallChecked.load(); }, 20000));
    yield_for(1000);
    EXPECT_EQ(g_firewall_notice, nullptr);
    close_window();
    EXPECT_NE(saved_prefs().find("firewall_test_failed=\"1\""), std::string::npos);
    EXPECT_EQ(page.counts().asked, 3u);
}

TEST_F(loader_transfers, APortTestVerdictIsSavedWhenTheTimerNoLongerRuns)
{
    write_prefs(false, false);
    ASSERT_TRUE(start());
    ASSERT_NE(g_xfer_control, nullptr);
    // Auto-downloading switched off stops the timer that takes verdicts over;
    // then the test's thread answers: blocked.
    g_the_vars.use_torrent.set_enabled(false);
    g_xfer_control->apply_cur_vars();
    apply_port_test_answer(PORT_ANSWER_BLOCKED, false);
    yield_for(200);
    close_window();
    EXPECT_NE(saved_prefs().find("firewall_test_failed=\"1\""), std::string::npos) << saved_prefs();
}

TEST_F(loader_transfers, ShowCompletedFilesForTheTorrentAndForOneOfItsPeers)
{
    // Two files of two pieces each; the loader has them all.
    torrents.push_back(xferlab::make_test_torrent(root(), "halves", tracker.url(), {65536, 65536}, 32768, 7));
    const xferlab::test_torrent& t = torrents.back();
    write_prefs();
    ASSERT_TRUE(start());
    // Uploads so slow that the peer has no piece yet while the test looks.
    g_the_vars.ul_bytes_per_s = 1024;
    g_xfer_control->apply_cur_vars();
    ASSERT_TRUE(yield_until([&] { return tracker_saw(tracker, "event=started"); }, 20000));
    tracker.answer_always(xferlab::answer_with_peer(static_cast<uint16_t>(port)));
    testutil::run_command("mkdir -p " + root() + "/leech");
    xferlab::torrent_process leecher(t.torrent_file, root() + "/leech", testutil::free_loopback_port(),
                                     root() + "/leecher.log", false);
    ASSERT_TRUE(yield_until(
        [&]
        {
            torrent_stats stats;
            return g_xfer_control->UpdateStats(&g_the_vars.torrents[0], stats) && stats.peers.size() == 1 &&
                   stats.pieces_have == 4;
        },
        20000))
        << testutil::read_file(root() + "/leecher.log");

    wxCommandEvent open(wxEVT_MENU, ID_TRANSFERS);
    frame()->ProcessWindowEvent(open);
    XferFrame* window = frame()->get_xfer_frame();
    ASSERT_NE(window, nullptr);
    auto lines = []
    {
        std::vector<std::string> out;
        for (const wxString& line : g_dlgCompletedFiles->list()->GetStrings())
            out.push_back(line.utf8_string());
        return out;
    };
    const std::string file0 = t.seed_dir + "/halves/file0.bin", file1 = t.seed_dir + "/halves/file1.bin";

    // The torrent's own menu: its files as far as the loader has them.
    window->context_idx = 0;
    wxCommandEvent own(wxEVT_MENU, XferFrame::ID_SHOW_COMPLETED);
    window->ProcessWindowEvent(own);
    ASSERT_NE(g_dlgCompletedFiles, nullptr);
    EXPECT_TRUE(g_dlgCompletedFiles->IsShown());
    EXPECT_EQ(g_dlgCompletedFiles->GetTitle(), "Completed Files");
    EXPECT_EQ(lines(), (std::vector<std::string>{file0 + ", 64.00 KiB, 100.00%", file1 + ", 64.00 KiB, 100.00%"}));

    // The peer list's menu: the same files as far as that peer has them,
    // in the same dialog.
    CCompletedFiles* shown = g_dlgCompletedFiles;
    window->context_idx = 0;
    wxCommandEvent peer(wxEVT_MENU, XferFrame::ID_PEER_SHOW_COMPLETED);
    window->ProcessWindowEvent(peer);
    EXPECT_EQ(g_dlgCompletedFiles, shown);
    EXPECT_EQ(lines(), (std::vector<std::string>{file0 + ", 64.00 KiB, 0.00%", file1 + ", 64.00 KiB, 0.00%"}));

    // Closing it destroys it.
    g_dlgCompletedFiles->Close();
    EXPECT_TRUE(yield_until([] { return g_dlgCompletedFiles == nullptr; }, 3000));
}

// The transfers window and its small windows under a virtual display: rows,
// colours and texts for each status, no torrents, removing the selected
// torrent, columns wide enough for their texts, statistics that stay inside
// the window, the connection log's order, and the port-test notice.
#include "tests/app/gui_test.h"

#include "gui/desktop_open.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "transfer/connect_log_window.h"
#include "transfer/firewall_check.h"
#include "transfer/port_test.h"
#include "transfer/transfer_shell.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_frame.h"

#include <map>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

// The main window as the transfer windows see it, recording what they ask.
class recording_shell : public transfer_shell
{
public:
    // Errors and notices are kept in order so tests can check them; TearDown expects no error from
    // any test.
    void do_error(const std::string& text) override { errors.push_back(text); }
    void do_notify(const std::string& text) override { notes.push_back(text); }
    XferFrame* get_xfer_frame() const override { return nullptr; }
    void KillXferFrame() override {}
    // Counted so TearDown can check that destroying the frame reports it to the shell exactly
    // once.
    void XferFrameDying() override { ++frames_gone; }
    bool UpdateManagedTorrent(const bt_vars*, std::string&) override { return false; }
    bool get_relevant_file_bits(const ctrl_version*, const ctrl_torrent*, const std::string&, std::string&) override
    {
        return false;
    }

    std::vector<std::string> errors;
    std::vector<std::string> notes;
    int frames_gone = 0;
};

class TransfersWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called in SetUp and again in TearDown, so port-test state that one test changes does not
        // carry into the next.
        reset_port_test_flags();
        // A controller that is switched off: the rows' statistics come from
        // the test, and nothing listens.
        vars.use_torrent.set_enabled(false);
        // The controller is built before the frame, which takes it by reference; as a fixture
        // member it outlives the frame, which TearDown destroys first.
        control = std::make_unique<XferControl>(vars, ctrl, shell, "127.0.0.1", "127.0.0.1:8123");
        // The frame is a raw pointer because a top-level window owns itself; only Destroy releases
        // it, in TearDown.
        frame = new XferFrame("Transfers", wxPoint(50, 50), wxSize(1100, 700), *control, vars, shell);
        frame->Show();
        // Rows and statistics are read from the test's map by .torrent file name. A torrent with
        // no entry gets the all-default zero record, returned by reference, so the map and zero
        // must outlive the frame, which as fixture members they do.
        frame->set_stats_source(
            [this](const bt_vars& bt) -> const torrent_stats&
            {
                auto it = stats.find(bt.filename);
                return it == stats.end() ? zero : it->second;
            });
        yield_for(50);
    }
    void TearDown() override
    {
        // Destroy on a top-level window only schedules deletion; the yield that follows gives it
        // time to happen, so the dying callback is counted before the check.
        frame->Destroy();
        yield_for(20);
        EXPECT_EQ(shell.frames_gone, 1);
        EXPECT_TRUE(shell.errors.empty());
        reset_port_test_flags();
    }

    // Appends a record to the options and sets its statistics under the same name the stats source
    // looks up. A second add with the same name overwrites the statistics but still appends
    // another record.
    void add(const std::string& name, bool active, status_code code, bool tracker_error, const std::string& text)
    {
        bt_vars bt;
        bt.filename = name;
        bt.active = active;
        // 1024 bytes downloaded shows as "1.00 KiB" and one of four pieces as "25.0", the values
        // every row of the first test expects.
        bt.dl_bytes = 1024;
        vars.torrents.push_back(bt);
        torrent_stats& s = stats[name];
        s.status = code;
        s.tracker_error = tracker_error;
        s.status_text = text;
        s.total_pieces = 4;
        s.pieces_have = 1;
    }

    // Converts the cell's wxString to UTF-8 so it compares with std::string and string literals.
    std::string cell(long row, int column) { return frame->torrent_list->GetItemText(row, column).utf8_string(); }

    the_vars vars;
    ctrl_main ctrl;
    recording_shell shell;
    std::unique_ptr<XferControl> control;
    XferFrame* frame = nullptr;
    std::map<std::string, torrent_stats> stats;
    torrent_stats zero;
};
} // namespace

TEST_F(TransfersWindow, RowsShowEachStatusInItsColour)
{
    struct row_case
    {
        const char* name;
        bool active;
        status_code code;
        bool tracker_error;
        const char* own_text;
        const char* shown;
        wxColour colour;
    };
    // The "stopped" case has a seeding status but is inactive, so it shows "Stopped" in grey. A
    // tracker error turns seeding or waiting into "Error", and a closed torrent shows "Closed?"
    // whatever its own text.
    const row_case cases[] = {
        {"stopped", false, SC_SEEDING, false, "Finished", "Stopped", wxColour("GREY")},
        {"finished", true, SC_FINISHED, false, "Finished", "Finished", *wxBLUE},
        {"seeding", true, SC_SEEDING, false, "Finished", "Finished", wxColour(0, 144, 0)},
        {"seeding-tracker-failed", true, SC_SEEDING, true, "Finished", "Error", *wxBLUE},
        {"waiting", true, SC_WAITING, false, "Waiting", "Waiting", wxColour(112, 0, 0)},
        {"waiting-tracker-failed", true, SC_WAITING, true, "Waiting", "Error", *wxRED},
        {"no-incoming", true, SC_RECEIVING_NO_INCOMING, false, "Receiving", "Firewalled", wxColour("GOLD")},
        {"receiving", true, SC_RECEIVING, false, "Receiving", "Receiving", wxColour(0, 144, 0)},
        {"closed", true, SC_CLOSED, true, "", "Closed?", *wxRED},
        {"error", true, SC_ERROR, false, "Disk full", "Error", *wxRED},
        {"queued", true, SC_QUEUED, false, "Verifying", "Verifying", *wxBLUE},
    };
    // Rows appear in the order the records were added, so row i matches cases[i].
    for (const auto& c : cases)
        add(c.name, c.active, c.code, c.tracker_error, c.own_text);
    // With the firewall flag set, the receiving-without-incoming row shows "Firewalled" rather
    // than its own text.
    g_bFirewallPresent = true;
    frame->refresh_torrents();
    ASSERT_EQ(frame->torrent_list->GetItemCount(), static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const long row = static_cast<long>(i);
        EXPECT_EQ(cell(row, TC_STATUS), cases[i].shown) << cases[i].name;
        EXPECT_EQ(cell(row, TC_TORRENT), cases[i].name);
        EXPECT_EQ(cell(row, TC_PERCENT), "25.0");
        EXPECT_EQ(cell(row, TC_DL_TOTAL), "1.00 KiB");
        EXPECT_EQ(frame->torrent_list->GetItemTextColour(row), cases[i].colour) << cases[i].name;
    }

    // The statistics' status label takes the same colour.
    torrent_stats s = stats["waiting-tracker-failed"];
    // The statistics show the torrent's own status text, "Waiting", although its row says "Error",
    // while the label's colour follows the row's red. The 20 hash bytes come out as 40 hex digits,
    // two per byte.
    frame->refresh_stats(s, std::string(20, '\x11'));
    EXPECT_EQ(frame->values[SL_STATUS]->GetLabel(), "Waiting");
    EXPECT_EQ(frame->values[SL_STATUS]->GetForegroundColour(), *wxRED);
    EXPECT_EQ(frame->values[SL_INFO_HASH]->GetLabel(), wxString(40, '1'));
}

TEST_F(TransfersWindow, NoTorrentsLeavesNoRowsAndStillShowsTheGroupLine)
{
    // Sized by a sample row until the first refresh.
    ASSERT_EQ(frame->torrent_list->GetItemCount(), 1);
    EXPECT_EQ(cell(0, TC_STATUS), "Firewalled?");
    // With no records the refresh removes the sample row; clear_stats then blanks the value
    // labels.
    frame->refresh_torrents();
    frame->clear_stats();
    torrent_group_stats gs;
    gs.up_rate = 1024;
    // Only the upload rate is set: 1024 bytes/s shows as "1.00 KiB/s" and the unset download rate
    // as "0 B/s".
    frame->refresh_group_stats(gs);
    EXPECT_EQ(frame->torrent_list->GetItemCount(), 0);
    EXPECT_EQ(frame->peer_list->GetItemCount(), 0);
    EXPECT_EQ(frame->values[SL_UPLOADED]->GetLabel(), "");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "UL: 1.00 KiB/s / DL : 0 B/s ");
    unsigned idx = 99;
    // With no rows there is nothing to select, so no index is returned.
    EXPECT_FALSE(frame->get_selected_idx(idx));
}

TEST_F(TransfersWindow, ColumnsAreWideEnoughForTheirTexts)
{
    auto check = [](wxListCtrl* list, const char* const* names, const char* const* samples, int count)
    {
        for (int c = 0; c < count; ++c)
        {
            // A column must fit both its header and its sample text, whichever is wider.
            int needed = std::max(list->GetTextExtent(names[c]).x, list->GetTextExtent(samples[c]).x);
            EXPECT_GE(list->GetColumnWidth(c), needed) << names[c];
        }
    };
    check(frame->torrent_list, TORRENT_COLUMN_NAMES, TORRENT_COLUMN_SAMPLES, TORRENT_COLUMNS);
    check(frame->peer_list, PEER_COLUMN_NAMES, PEER_COLUMN_SAMPLES, PEER_COLUMNS);
    // A long .torrent path widens its column.
    add("/home/player/.ombrix/torrents/crypt-of-the-ember-king-laserdisc-video-and-audio.torrent", true, SC_SEEDING,
        false, "");
    // Measured after the sample rows sized the columns and before the long name is listed, so any
    // growth comes from the refresh.
    const int before = frame->torrent_list->GetColumnWidth(TC_TORRENT);
    frame->refresh_torrents();
    EXPECT_GT(frame->torrent_list->GetColumnWidth(TC_TORRENT), before);
}

TEST_F(TransfersWindow, StatisticsStayInsideTheWindow)
{
    // Long values in a window narrower than they need (1100 pixels): the
    // info hash, a status naming a file and the tracker's address give way,
    // shortened with their whole text as a tool tip; nothing runs off the
    // window's edge.
    torrent_stats s;
    // Large values in every field (thousands of GiB, times of days, six-digit piece counts) push
    // each label to the widest the layout allows.
    s.uploaded = s.downloaded = 9000ull << 30;
    s.up_rate = s.avg_up_rate = s.down_rate = s.avg_down_rate = 4000u << 20;
    s.total_bytes = 9999ull << 30;
    s.bytes_left = 1ull << 30;
    s.eta = 3 * 86400 + 7;
    s.seconds_open = 5 * 86400;
    s.total_pieces = 654321;
    s.pieces_have = 654000;
    s.pieces_got = 654000;
    s.hash_fails = 12;
    s.status_text = "Could not open file /home/player/.ombrix/vldp/crypt-of-the-ember-king/emberking.txt: "
                    "Permission denied, can't continue";
    s.status = SC_ERROR;
    s.announce = "http://tracker.example.org:6969/announce?passkey=0123456789abcdef0123456789abcdef";
    const std::string infohash(20, '\xab');
    frame->refresh_stats(s, infohash);
    yield_for(50);
    // The window's edge is taken as the client width of the panel that holds the value labels.
    const int right = frame->values[0]->GetParent()->GetClientSize().x;
    for (int i = 0; i < STATS_LABELS; ++i)
    {
        wxStaticText* value = frame->values[i];
        EXPECT_LE(value->GetPosition().x + value->GetSize().x, right) << STATS_LABEL_NAMES[i];
    }
    for (int label : {SL_STATUS, SL_ANNOUNCE})
    {
        const std::string& text = label == SL_STATUS ? s.status_text : s.announce;
        // The label keeps its whole text even when drawn shortened, and the tool tip holds the
        // same text.
        EXPECT_EQ(frame->values[label]->GetLabel(), text);
        EXPECT_EQ(frame->values[label]->GetToolTipText(), text);
    }
    wxString hex;
    for (int i = 0; i < 20; ++i)
        hex += "ab";
    EXPECT_EQ(frame->values[SL_INFO_HASH]->GetToolTipText(), hex);

    // In a window wide enough the whole texts are shown.
    frame->SetSize(wxSize(2400, 700));
    yield_for(50);
    for (int label : {SL_INFO_HASH, SL_STATUS, SL_ANNOUNCE})
    {
        wxStaticText* value = frame->values[label];
        // Each of the three labels that may be shortened now has at least the width its whole text
        // needs.
        EXPECT_GE(value->GetSize().x, value->GetTextExtent(value->GetLabel()).x) << STATS_LABEL_NAMES[label];
    }
}

TEST_F(TransfersWindow, TorrentListShowsSixRowsAndGrowsWithTheWindow)
{
    // Seven records, one more than the six rows the list must show uncut.
    for (int i = 0; i < 7; ++i)
        add("t" + std::to_string(i), true, SC_SEEDING, false, "Finished");
    frame->refresh_torrents();
    // Too low for everything, the size the main window opens it at on a
    // 1280 x 1024 display, and taller.
    int last_height = 0;
    for (int height : {500, 924, 1200})
    {
        SCOPED_TRACE(height);
        frame->SetSize(wxSize(1180, height));
        yield_for(100);
        const int list_height = frame->torrent_list->GetClientSize().y;
        for (long row = 0; row < 6; ++row)
        {
            wxRect r;
            ASSERT_TRUE(frame->torrent_list->GetItemRect(row, r));
            // A row whose bottom edge lies past the list's client height is cut off.
            EXPECT_LE(r.y + r.height, list_height) << "row " << row << " is cut";
        }
        // Only the step from 924 to 1200 pixels is checked for growth. At 500 the window may be
        // too low, and its list height is only stored for the next comparison.
        if (height > 924)
        {
            EXPECT_GT(list_height, last_height);
        }
        last_height = list_height;
    }
}

TEST_F(TransfersWindow, RemovingTheSelectedTorrentSelectsTheNext)
{
    add("a", false, SC_QUEUED, false, "");
    add("b", false, SC_QUEUED, false, "");
    add("c", false, SC_QUEUED, false, "");
    frame->refresh_torrents();
    unsigned idx = 99;
    ASSERT_TRUE(frame->get_selected_idx(idx));
    EXPECT_EQ(idx, 0u); // nothing selected: the first row

    frame->torrent_list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The yield lets the selection event reach the frame, which stores the row in selected_idx.
    yield_for(20);
    EXPECT_EQ(frame->selected_idx, 1);

    std::unique_ptr<wxMenu> menu(frame->torrent_menu(1));
    // Record 1 is inactive, so its menu offers to resume it.
    EXPECT_EQ(menu->GetLabelText(XferFrame::ID_TOGGLE), "Resume Torrent");
    // The remove command acts on context_idx, the row the menu was opened for, not on the
    // selection.
    frame->context_idx = 1;
    boxes seen;
    // The confirmation box raised by the block is answered by expect_box, which records its title
    // and message into seen. Cancel must leave all three records.
    wxTEST_DIALOG(
        {
            wxCommandEvent remove(wxEVT_MENU, XferFrame::ID_REMOVE);
            frame->ProcessWindowEvent(remove);
        },
        expect_box(seen, wxID_CANCEL));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("Please Confirm"),
                                      std::string("Are you sure you want to remove the torrent?")));
    EXPECT_EQ(vars.torrents.size(), 3u);

    // Answered with OK this time, removing "b" so that "c" moves to index 1 and is the selected
    // record.
    wxTEST_DIALOG(
        {
            wxCommandEvent remove(wxEVT_MENU, XferFrame::ID_REMOVE);
            frame->ProcessWindowEvent(remove);
        },
        expect_box(seen, wxID_OK));
    ASSERT_EQ(vars.torrents.size(), 2u);
    EXPECT_EQ(vars.torrents[1].filename, "c");
    ASSERT_TRUE(frame->get_selected_idx(idx));
    EXPECT_EQ(idx, 1u); // the record after the removed one
    frame->refresh_torrents();
    EXPECT_EQ(frame->torrent_list->GetItemCount(), 2);
    EXPECT_EQ(cell(1, TC_TORRENT), "c");

    // Removing the last row leaves the first one selected.
    frame->context_idx = 1;
    // Removing "c", now the last row, leaves no next record, so the selection falls back to index
    // 0.
    wxTEST_DIALOG(
        {
            wxCommandEvent remove(wxEVT_MENU, XferFrame::ID_REMOVE);
            frame->ProcessWindowEvent(remove);
        },
        expect_box(seen, wxID_OK));
    ASSERT_TRUE(frame->get_selected_idx(idx));
    EXPECT_EQ(idx, 0u);
}

TEST(ConnectLog, NewestLineFirst)
{
    auto* log = new CConnectLog(wxPoint(60, 60), wxSize(600, 400), {"first", "second"});
    // Each update puts its lines in front, newest first: "second" came after "first" and so is
    // shown above it.
    EXPECT_EQ(log->text(), "second\nfirst\n");
    log->Update({"third", "fourth"});
    EXPECT_EQ(log->text(), "fourth\nthird\nsecond\nfirst\n");
    // An empty update changes nothing.
    log->Update({});
    EXPECT_EQ(log->text(), "fourth\nthird\nsecond\nfirst\n");
    // A log left open for days keeps its newest lines within a bound.
    std::list<std::string> many(20000, std::string(40, 'x'));
    many.push_back("newest");
    log->Update(many);
    EXPECT_LE(log->text().length(), static_cast<size_t>(CConnectLog::MAX_TEXT));
    EXPECT_TRUE(log->text().StartsWith("newest\n"));
    log->Destroy();
    yield_for(20);
}

TEST(PortTestNotice, TextsAndTheHelpPage)
{
    CFirewallNotice* notice = nullptr;
    // Port 6882, the owner's pointer to clear on destruction, true for the first-time wording, and
    // the address the help link is built from.
    notice = new CFirewallNotice(wxPoint(100, 100), wxSize(300, 300), 6882, &notice, true, "127.0.0.1:8123");
    EXPECT_EQ(notice->message(), "SLOW DOWNLOAD PROBLEM DETECTED!\n(Incoming TCP port 6882 blocked!)");
    EXPECT_EQ(notice->GetTitle(), "Warning");
    std::vector<std::string> opened;
    // Captures the link instead of starting a browser.
    set_browser_opener([&](const std::string& target) { opened.push_back(target); });
    wxCommandEvent learn(wxEVT_BUTTON, CFirewallNotice::ID_LEARN_MORE);
    notice->ProcessWindowEvent(learn);
    // Replaced before the checks because the capturing lambda refers to opened, a local that ends
    // with this test.
    set_browser_opener([](const std::string&) {});
    // The link joins the given address with the blocked port as a query parameter.
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:8123/torrent_firewall.php?port=6882"});
    notice->Destroy();
    yield_for(20);
    EXPECT_EQ(notice, nullptr); // the owner's pointer is cleared

    // false selects the wording for a port that was blocked before.
    notice = new CFirewallNotice(wxPoint(100, 100), wxSize(300, 300), 6883, &notice, false, "127.0.0.1:8123");
    EXPECT_TRUE(notice->message().StartsWith(
        "Previously, you were unable to receive incoming internet\nconnections on TCP port 6883.\n"));
    notice->Destroy();
    yield_for(20);
}

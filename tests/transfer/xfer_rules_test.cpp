// The controller's corrections of the transfer options, and what statuses
// look like in the transfers window: colours, status texts and the texts of
// rows, statistics and the status bar.
#include "transfer/xfer_rules.h"
#include "transfer/xfer_texts.h"

#include "options/the_vars.h"
#include "support/numstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One row of the corrections table: the limits and port given, what they must become, and the
// messages in the order they are produced.
struct correction_case
{
    int ul, dl, port;
    int want_ul, want_dl, want_port;
    std::vector<std::string> messages;
};

const std::string PORT_MSG_70000 = "Requested port (70000) is out of range.\nResetting to default port range.";
const std::string UL_MSG = "Upload max cannot be below 1.0 KiB/s";
const std::string DL_MSG = "Download max cannot be below 1.0 KiB/s";
} // namespace

TEST(TransferOptions, CorrectionsAndTheirMessages)
{
    // Limits above 0 but below 1024 bytes/s are raised to 1024 with a message, while 0 and 1024
    // are kept. A port of 65535 is kept and 70000 is reset to 0.
    const correction_case cases[] = {
        {0, 0, 0, 0, 0, 0, {}},                  // 0 upload: the automatic limit; 0 download: none
        {500, 0, 6881, 1024, 0, 6881, {UL_MSG}}, // below 1 KiB/s
        {1, 1023, 0, 1024, 1024, 0, {UL_MSG, DL_MSG}},
        {1024, 1024, 65535, 1024, 1024, 65535, {}},
        {0, 0, 70000, 0, 0, 0, {PORT_MSG_70000}},
        // A huge entry read into the signed field comes out negative; it is
        // still a port far out of range, and a limit far above 1 KiB/s.
        {-5, -5, -1, -5, -5, 0, {"Requested port (4294967295) is out of range.\nResetting to default port range."}},
        {2, 3, 70000, 1024, 1024, 0, {UL_MSG, DL_MSG, PORT_MSG_70000}},
    };
    // A port field of -1 is reported as unsigned 4294967295, so the message names that number and
    // the port resets to 0. Limits of -5 are kept with no message. With all three out of range,
    // messages come in the order upload, download, port.
    for (const auto& c : cases)
    {
        the_vars vars;
        vars.ul_bytes_per_s = c.ul;
        vars.dl_bytes_per_s = c.dl;
        vars.bt_listen_port = c.port;
        // Each case starts from fresh options, so one case's corrections cannot reach the next.
        EXPECT_EQ(correct_transfer_options(vars), c.messages) << c.ul << " " << c.dl << " " << c.port;
        EXPECT_EQ(vars.ul_bytes_per_s, c.want_ul);
        EXPECT_EQ(vars.dl_bytes_per_s, c.want_dl);
        EXPECT_EQ(vars.bt_listen_port, c.want_port);
    }
}

TEST(TransferOptions, LimitsAsThePreferencesShowThem)
{
    // Zero is shown bare, with no rate in brackets. Other values add their rate in KiB/s: 81920 /
    // 1024 = 80.00.
    EXPECT_EQ(limit_value_text(0), "0");
    EXPECT_EQ(limit_value_text(1024), "1024 (1.00 KiB/s)");
    EXPECT_EQ(limit_value_text(81920), "81920 (80.00 KiB/s)");
}

TEST(TransferOptions, PieceStrategyFollowsTheChoice)
{
    the_vars vars;
    // The default choice index gives rarest first; index 1 gives required first.
    EXPECT_EQ(strategy_of(vars), PRIORITY_RAREST_FIRST);
    vars.piece_pri_idx.set_index(1);
    EXPECT_EQ(strategy_of(vars), PRIORITY_REQUIRED_FIRST);
}

TEST(StatusColour, EveryCodeWithAndWithoutTrackerError)
{
    struct colour_case
    {
        status_code code;
        status_colour plain, tracker_failed;
    };
    // A tracker failure turns green or gold into blue and turns blue, grey or dark red into red;
    // red stays red.
    const colour_case cases[] = {
        {SC_FINISHED, COLOUR_BLUE, COLOUR_RED},    {SC_SEEDING, COLOUR_GREEN, COLOUR_BLUE},
        {SC_WAITING, COLOUR_DARK_RED, COLOUR_RED}, {SC_RECEIVING_NO_INCOMING, COLOUR_GOLD, COLOUR_BLUE},
        {SC_RECEIVING, COLOUR_GREEN, COLOUR_BLUE}, {SC_CLOSED, COLOUR_GREY, COLOUR_RED},
        {SC_CLOSING, COLOUR_RED, COLOUR_RED},      {SC_ERROR, COLOUR_RED, COLOUR_RED},
        {SC_QUEUED, COLOUR_BLUE, COLOUR_RED},      {static_cast<status_code>(7), COLOUR_RED, COLOUR_RED},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(status_colour_of(c.code, false), c.plain) << c.code;
        EXPECT_EQ(status_colour_of(c.code, true), c.tracker_failed) << c.code;
    }
}

TEST(StatusText, RowStatusForEachCase)
{
    struct text_case
    {
        bool active;
        status_code code;
        bool tracker_error;
        bool firewalled;
        const char* want;
        status_colour colour;
    };
    // An inactive torrent shows "Stopped" in grey whatever its status, tracker error or firewall.
    // "Closed?" is shown either way, red only with a tracker error. The firewalled flag replaces
    // only the own text of a receiving-without-incoming status, and a tracker error takes
    // precedence over it.
    const text_case cases[] = {
        {false, SC_SEEDING, false, false, "Stopped", COLOUR_GREY},
        {false, SC_ERROR, true, true, "Stopped", COLOUR_GREY},
        {true, SC_SEEDING, false, false, "own text", COLOUR_GREEN},
        {true, SC_SEEDING, true, false, "Error", COLOUR_BLUE},
        {true, SC_WAITING, true, false, "Error", COLOUR_RED},
        {true, SC_QUEUED, false, false, "own text", COLOUR_BLUE},
        {true, SC_CLOSED, true, false, "Closed?", COLOUR_RED},
        {true, SC_CLOSED, false, false, "Closed?", COLOUR_GREY},
        {true, SC_RECEIVING_NO_INCOMING, false, false, "own text", COLOUR_GOLD},
        {true, SC_RECEIVING_NO_INCOMING, false, true, "Firewalled", COLOUR_GOLD},
        {true, SC_RECEIVING_NO_INCOMING, true, true, "Error", COLOUR_BLUE},
        // Once an incoming connection was seen the port is evidently open.
        {true, SC_RECEIVING, false, true, "own text", COLOUR_GREEN},
        {true, SC_CLOSING, false, false, "Error", COLOUR_RED},
        {true, SC_ERROR, false, false, "Error", COLOUR_RED},
    };
    for (const auto& c : cases)
    {
        torrent_stats stats;
        stats.status = c.code;
        stats.tracker_error = c.tracker_error;
        stats.status_text = "own text";
        row_status row = torrent_row_status(c.active, stats, c.firewalled);
        EXPECT_EQ(row.text, c.want) << c.code << " active " << c.active << " tracker " << c.tracker_error;
        EXPECT_EQ(row.colour, c.colour) << c.code;
    }
}

TEST(WindowTexts, TorrentRow)
{
    bt_vars record;
    record.active = true;
    record.filename = "/home/u/game.torrent";
    record.dl_bytes = 2048;
    record.ul_bytes = 3072;
    torrent_stats stats;
    stats.status = SC_RECEIVING;
    stats.status_text = "Receiving";
    stats.pieces_have = 1;
    stats.total_pieces = 3;
    stats.down_rate = 1536;
    stats.up_rate = 100;
    torrent_row row = torrent_row_texts(record, stats, false);
    // 1 of 3 pieces is 33.33 percent, 1536 bytes/s is 1.50 KiB/s, and the ratio is 3072 uploaded
    // over 2048 downloaded, 1.50.
    const std::array<std::string, TORRENT_COLUMNS> want = {
        "Receiving", "/home/u/game.torrent", "33.33", "1.50 KiB/s", "2.00 KiB", "100 B/s", "3.00 KiB", "1.50"};
    EXPECT_EQ(row.cells, want);

    // Nothing known yet: no division by zero.
    record.dl_bytes = 0;
    stats.total_pieces = 0;
    row = torrent_row_texts(record, stats, false);
    // The fallbacks keep their columns' usual decimals: one place for percent, two for ratio.
    EXPECT_EQ(row.cells[TC_PERCENT], "0.0");
    EXPECT_EQ(row.cells[TC_RATIO], "0.00");
}

TEST(WindowTexts, StatisticsGrid)
{
    torrent_stats s;
    s.uploaded = 1024;
    s.downloaded = 2048;
    s.ratio = 0.5;
    s.pieces_have = 1;
    s.total_pieces = 3;
    s.distributed_copies = 1.99996;
    s.up_rate = 10;
    s.avg_up_rate = 20;
    s.down_rate = 2048;
    s.avg_down_rate = 1024;
    s.seeds = 2;
    s.leechers = 3;
    s.next_announce = 1799;
    s.eta = 65;
    s.bytes_left = 61440;
    s.seconds_open = 61;
    s.piece_length = 32768;
    s.total_bytes = 98304;
    s.strategy = PRIORITY_REQUIRED_FIRST;
    s.status_text = "Receiving";
    s.announce = "http://127.0.0.1:6969/announce";
    // Built with an explicit length, the string keeps its embedded zero byte, so all 20 bytes
    // reach the hex text in order.
    const std::string hash("\x01\xab\x00\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\x0f", 20);
    auto v = stats_label_texts(s, hash);
    // 1.99996 rounds to 2.0000 at four places. 61440 left of 98304 bytes gives 36 of 96 KiB done,
    // and 61440 at an average 1024 bytes/s is 60 seconds, "00:01:00". An eta of 65 seconds is
    // "00:01:05".
    const std::pair<stats_label, const char*> want[] = {
        {SL_UPLOADED, "1.00 KiB"},
        {SL_DOWNLOADED, "2.00 KiB"},
        {SL_RATIO, "0.50"},
        {SL_COMPLETE, "33.33"},
        {SL_DIST_COPIES, "2.0000"},
        {SL_LEECH_RESIST, "On"},
        {SL_UP_SPEED, "10 B/s (~20 B/s)"},
        {SL_DOWN_SPEED, "2.00 KiB/s (~1.00 KiB/s)"},
        {SL_UPLOAD_SLOTS, "5"},
        {SL_SEEDERS, "2"},
        {SL_LEECHERS, "3"},
        {SL_MAX_PEERS, "50"},
        {SL_NEXT_UPDATE, "1799"},
        {SL_TIME_REMAINING, "00:01:05"},
        {SL_AVG_REMAINING, "00:01:00"},
        {SL_TIME_ELAPSED, "00:01:01"},
        {SL_PIECE_SIZE, "32.00 KiB"},
        {SL_PIECE_COUNT, "1 of 3"},
        {SL_BYTE_COUNT, "36.00 KiB of 96.00 KiB"},
        {SL_INFO_HASH, "01ab00ff102030405060708090a0b0c0d0e0f00f"},
        {SL_PIECE_PRIORITY, "Required First"},
        {SL_STATUS, "Receiving"},
        {SL_ANNOUNCE, "http://127.0.0.1:6969/announce"},
    };
    for (const auto& [label, text] : want)
    {
        ASSERT_TRUE(v[label].has_value()) << STATS_LABEL_NAMES[label];
        EXPECT_EQ(*v[label], text) << STATS_LABEL_NAMES[label];
    }
    // No piece checked yet: the label keeps whatever it shows.
    EXPECT_FALSE(v[SL_GOOD_PIECES].has_value());

    s.hash_fails = 1;
    s.pieces_got = 3;
    // One failed check against three pieces got means 3 of 4 checks passed, 75.00 percent.
    EXPECT_EQ(*stats_label_texts(s, hash)[SL_GOOD_PIECES], "75.00 (1 hash fails)");
}

TEST(WindowTexts, RemainingTimes)
{
    struct time_case
    {
        int eta;
        uint64_t left;
        uint32_t avg_down, open;
        const char* remaining;
        const char* avg_remaining;
    };
    // An eta of -1 reads "Waiting", and nothing left reads "Finished". 90000 seconds is 25 hours,
    // "1 day, 1 hour". The average needs more than 60 seconds open and a non-zero average rate;
    // 100 bytes at 10 bytes/s gives "00:00:10".
    const time_case cases[] = {
        {-1, 100, 0, 0, "Waiting", "Waiting"},
        {0, 0, 0, 0, "Finished", "Finished"},
        {90000, 100, 10, 60, "1 day, 1 hour", "Waiting"}, // an average needs a minute
        {5, 100, 10, 61, "00:00:05", "00:00:10"},
        {5, 100, 0, 61, "00:00:05", "Waiting"},
    };
    for (const auto& c : cases)
    {
        torrent_stats s;
        s.eta = c.eta;
        s.bytes_left = c.left;
        s.avg_down_rate = c.avg_down;
        s.seconds_open = c.open;
        auto v = stats_label_texts(s, "");
        EXPECT_EQ(*v[SL_TIME_REMAINING], c.remaining) << c.eta;
        EXPECT_EQ(*v[SL_AVG_REMAINING], c.avg_remaining) << c.eta;
    }
}

TEST(WindowTexts, DownloadProgress)
{
    // Pieces of 1 MiB; the time remaining is what is left of the version's
    // pieces at the current rate.
    struct progress_case
    {
        uint32_t present, total, rate;
        const char* line;
        int bar;
        const char* remaining;
    };
    // Two MiB left at 1 MiB/s takes 2 seconds, and at 3 MiB/s under one second, shown as
    // "00:00:00". 998 MiB at 10000 bytes/s is about 104648 seconds, "1 day, 5 hours". The bar is
    // the whole percent, so 0.2 percent gives 0. With no total the time is "?" whatever the rate,
    // and with every piece present it is zero even at rate 0.
    const progress_case cases[] = {
        {0, 0, 0, "Downloading Video/Audio Files, 0 B of 0 B (0.0%)", 0, "?"},              // not known yet
        {0, 0, 4096, "Downloading Video/Audio Files, 0 B of 0 B (0.0%)", 0, "?"},           // rate of other pieces
        {1, 3, 0, "Downloading Video/Audio Files, 1.00 MiB of 3.00 MiB (33.33%)", 33, "?"}, // nothing arrives
        {1, 3, 1 << 20, "Downloading Video/Audio Files, 1.00 MiB of 3.00 MiB (33.33%)", 33, "00:00:02"},
        {1, 3, 3 << 20, "Downloading Video/Audio Files, 1.00 MiB of 3.00 MiB (33.33%)", 33, "00:00:00"},
        {2, 1000, 10000, "Downloading Video/Audio Files, 2.00 MiB of 1000.00 MiB (0.2%)", 0, "1 day, 5 hours"},
        {3, 3, 0, "Downloading Video/Audio Files, 3.00 MiB of 3.00 MiB (100.0%)", 100, "00:00:00"},
    };
    for (const progress_case& c : cases)
    {
        SCOPED_TRACE(c.line + std::string(" at ") + std::to_string(c.rate));
        torrent_stats s;
        s.piece_length = 1 << 20;
        s.down_rate = c.rate;
        // 3725 seconds is 1 hour, 2 minutes and 5 seconds, the "01:02:05" every case expects.
        s.seconds_open = 3725;
        s.status = SC_RECEIVING;
        s.status_text = "Receiving";
        const download_progress_texts t = progress_texts("Video/Audio", c.present, c.total, s);
        EXPECT_EQ(c.line, t.status_line);
        EXPECT_EQ(c.bar, t.bar);
        EXPECT_EQ(c.remaining, t.remaining);
        EXPECT_EQ("01:02:05", t.elapsed);
        // The rate text is the unit string of the rate with "/s" appended.
        EXPECT_EQ(numstr::ToUnitStr(c.rate) + "/s", t.rate);
        EXPECT_EQ("Receiving", t.status);
    }
}

TEST(WindowTexts, GroupLine)
{
    struct group_case
    {
        int ul_limit, dl_limit;
        uint32_t auto_limit;
        const char* want;
    };
    // The automatic upload limit is shown only while no upload limit is set; a set limit shows as
    // "max" instead. A download limit adds its own "max" after the download rate.
    const group_case cases[] = {
        {0, 0, 0, "UL: 2.00 KiB/s / DL : 1.00 KiB/s "},
        {0, 0, 10240, "UL: 2.00 KiB/s [auto-max 10.00 KiB/s] / DL : 1.00 KiB/s "},
        {4096, 0, 10240, "UL: 2.00 KiB/s [max 4.00 KiB/s] / DL : 1.00 KiB/s "},
        {0, 8192, 0, "UL: 2.00 KiB/s / DL : 1.00 KiB/s [max 8.00 KiB/s] "},
    };
    for (const auto& c : cases)
    {
        the_vars vars;
        vars.ul_bytes_per_s = c.ul_limit;
        vars.dl_bytes_per_s = c.dl_limit;
        torrent_group_stats gs;
        gs.up_rate = 2048;
        gs.down_rate = 1024;
        gs.auto_up_limit = c.auto_limit;
        EXPECT_EQ(group_stats_text(gs, vars), c.want);
    }
}

TEST(WindowTexts, PeerRowAndCompletedFile)
{
    peer_row peer;
    peer.ip = "127.0.0.2";
    peer.incoming = true;
    peer.client = "aria2 1.36.0";
    peer.piece_count = 1;
    peer.downloaded = 2048;
    peer.ul_paid = 1024;
    peer.ul_free = 1024;
    peer.down_rate = 512;
    peer.peer_interested = true;
    peer.peer_unchoked = false; // it chokes us
    peer.am_unchoking = true;
    peer.snubbed = true;
    // The percent uses the piece total passed in: 1 of 4 pieces is 25.0.
    auto cells = peer_row_texts(peer, 4);
    const std::array<std::string, PEER_COLUMNS> want = {
        "127.0.0.2", "R",        "aria2 1.36.0", "25.0", "512 B/s", "2.00 KiB", "0 B/s", "1.00 KiB",
        "0.50",      "1.00 KiB", "1.00",         "*",    "*",       " ",        " ",     " ",
        "*",         ""};
    EXPECT_EQ(cells, want);

    filestatus f;
    f.path = "/data/disc/video.m2v";
    // The length is a decimal string: 1048576 bytes is 1.00 MiB, and 2 of 3 pieces is 66.67
    // percent.
    f.length = "1048576";
    f.pieces_have = 2;
    f.pieces_total = 3;
    EXPECT_EQ(completed_file_line(f), "/data/disc/video.m2v, 1.00 MiB, 66.67%");
    // A zero piece total gives 0.00 percent instead of a division by zero.
    f.pieces_total = 0;
    EXPECT_EQ(completed_file_line(f), "/data/disc/video.m2v, 1.00 MiB, 0.00%");
}

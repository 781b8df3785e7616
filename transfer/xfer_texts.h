// Every text the transfers window shows, built from the engine's statistics
// and the option model: the cells of a torrent row and of a peer row, the 24
// values of the statistics grid, the group line of the status bar and a line
// of the completed-files list. The window only puts them into its controls.
#pragma once

#include "bt/qor_torrent.h"
#include "bt/torrent_stats.h"
#include "transfer/xfer_rules.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

struct bt_vars;
struct the_vars;

// Columns of the torrent list, and the sample texts the window sizes them by.
enum torrent_column
{
    TC_STATUS,
    TC_TORRENT,
    TC_PERCENT,
    TC_DL_RATE,
    TC_DL_TOTAL,
    TC_UL_RATE,
    TC_UL_TOTAL,
    TC_RATIO,
    TORRENT_COLUMNS
};
extern const char* const TORRENT_COLUMN_NAMES[TORRENT_COLUMNS];
extern const char* const TORRENT_COLUMN_SAMPLES[TORRENT_COLUMNS];

struct torrent_row
{
    row_status status;
    std::array<std::string, TORRENT_COLUMNS> cells; // cells[TC_STATUS] is status.text
};
// stats are the record's last statistics (all zero for a record that is not
// running).
torrent_row torrent_row_texts(const bt_vars& record, const torrent_stats& stats, bool firewall_present);

// Columns of the peer list; the last one ("% good") is never filled.
enum peer_column
{
    PC_IP,
    PC_CON,
    PC_CLIENT,
    PC_PERCENT,
    PC_DL_RATE,
    PC_DL_TOTAL,
    PC_UL_RATE,
    PC_UL_TOTAL,
    PC_RATIO,
    PC_OPT_UL,
    PC_OPT_RATIO,
    PC_RI,
    PC_RC,
    PC_LI,
    PC_LC,
    PC_OPT,
    PC_SNUB,
    PC_GOOD,
    PEER_COLUMNS
};
extern const char* const PEER_COLUMN_NAMES[PEER_COLUMNS];
extern const char* const PEER_COLUMN_SAMPLES[PEER_COLUMNS];
std::array<std::string, PEER_COLUMNS> peer_row_texts(const peer_row& peer, uint32_t total_pieces);

// The statistics grid, row by row, four label pairs a row.
enum stats_label
{
    SL_UPLOADED,
    SL_UP_SPEED,
    SL_SEEDERS,
    SL_INFO_HASH,
    SL_DOWNLOADED,
    SL_DOWN_SPEED,
    SL_LEECHERS,
    SL_GOOD_PIECES,
    SL_LEECH_RESIST,
    SL_UPLOAD_SLOTS,
    SL_MAX_PEERS,
    SL_PIECE_PRIORITY,
    SL_RATIO,
    SL_TIME_REMAINING,
    SL_PIECE_SIZE,
    SL_STATUS,
    SL_COMPLETE,
    SL_AVG_REMAINING,
    SL_PIECE_COUNT,
    SL_NEXT_UPDATE,
    SL_DIST_COPIES,
    SL_TIME_ELAPSED,
    SL_BYTE_COUNT,
    SL_ANNOUNCE,
    STATS_LABELS
};
extern const char* const STATS_LABEL_NAMES[STATS_LABELS];
// The value of each label; a label without a value keeps the text it has
// ("Good Piece %" of a torrent that has checked no piece yet).
std::array<std::optional<std::string>, STATS_LABELS> stats_label_texts(const torrent_stats& stats,
                                                                       const std::string& infohash);

// What the download progress dialog shows while a game waits for present of
// total pieces of its version. The time remaining is what is left of those
// pieces at the torrent's current download rate, "?" while nothing arrives
// (or nothing is known yet).
struct download_progress_texts
{
    std::string status_line;
    int bar = 0; // percent, cut
    std::string rate, elapsed, remaining, status;
};
download_progress_texts progress_texts(const std::string& title, uint32_t present, uint32_t total,
                                       const torrent_stats& stats);

// The status bar: both group rates with the limits in force.
std::string group_stats_text(const torrent_group_stats& stats, const the_vars& vars);

// A rate limit as the preferences show the value in force: the number, and
// its unit text when it is not 0 ("1024 (1.00 KiB/s)").
std::string limit_value_text(uint32_t bytes_per_s);

// One line of the completed-files list.
std::string completed_file_line(const filestatus& file);

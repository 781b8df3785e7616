/*
 * Turns the engine's statistics and the option model into the strings the transfers window shows,
 * so the window only copies them into its controls. Each builder fills a fixed array indexed by
 * the column or label enums, and all of them divide through share so that a zero total shows 0
 * instead of failing. The row status comes from torrent_row_status, and its text is reused as the
 * first torrent cell. The stats builder leaves a label's optional empty when it has no value, and
 * the window then keeps that label's earlier text.
 */
#include "transfer/xfer_texts.h"

#include "options/the_vars.h"
#include "support/numstr.h"
#include "support/qorm.h"

#include <algorithm>

using numstr::ToStr;
using numstr::ToUnitStr;

// Indexed by torrent_column, so the order here must match the enum; the SAMPLES array that follows
// holds the widest text each column must fit.
const char* const TORRENT_COLUMN_NAMES[TORRENT_COLUMNS] = {"Status",   "Torrent", "%",        "DL Rate",
                                                           "DL Total", "UL Rate", "UL Total", "Ratio"};
const char* const TORRENT_COLUMN_SAMPLES[TORRENT_COLUMNS] = {
    "Firewalled?", "Torrent Name", "100.0%", "9999.99 MiB/s", "9999 MiB-", "9999.99 MiB/s", "9999 MiB-", "0.000"};

// Indexed by peer_column; adding a column means adding an entry here and in PEER_COLUMN_SAMPLES in
// the same position.
const char* const PEER_COLUMN_NAMES[PEER_COLUMNS] = {"IP",      "Con",      "Client", "%",      "DL Rate",   "DL Total",
                                                     "UL Rate", "UL Total", "Ratio",  "Opt UL", "Opt Ratio", "RI",
                                                     "RC",      "LI",       "LC",     "Opt",    "Snub",      "% good"};
const char* const PEER_COLUMN_SAMPLES[PEER_COLUMNS] = {"255.255.255.255",
                                                       "Con",
                                                       "OmbrixLoader v9.9.9 (whatever)",
                                                       "100.0%",
                                                       "9999.99 MiB/s ",
                                                       "9999.99 MiB-",
                                                       "9999.99 MiB/s",
                                                       "9999.99 MiB-",
                                                       "0.000",
                                                       "9999.99 MiB-",
                                                       "Opt Ratio",
                                                       "RI",
                                                       "RC",
                                                       "LI",
                                                       "LC",
                                                       "Opt",
                                                       "Snub",
                                                       "% good"};

// Indexed by stats_label, so these names follow the grid's row-by-row, four-per-row order of the
// enum.
const char* const STATS_LABEL_NAMES[STATS_LABELS] = {
    "Uploaded",     "Up Speed",       "Seeders",         "Info Hash",       "Downloaded",
    "Down Speed",   "Leechers",       "Good Piece %",    "Leech Resist?",   "Upload Slots",
    "Max Peers",    "Piece Priority", "Up/Down Ratio",   "Time Remaining",  "Piece Size",
    "Status",       "% Complete",     "(Avg Remaining)", "Piece Count",     "Next Tracker Update",
    "Dist. Copies", "Time Elapsed",   "Byte Count",      "(update tracker)"};

namespace
{
// a / b as a floating-point number, 0 when b is 0.
double share(double a, double b)
{
    // The zero test covers every percentage and ratio here: a torrent with no pieces known or a
    // peer that sent nothing shows 0 instead of a division by zero.
    return b == 0 ? 0.0 : a / b;
}

std::string rate_text(uint32_t bytes_per_s)
{
    // A rate is the unit text of its byte count with "/s" appended, so 1024 B/s gets the same unit
    // formatting as a 1024-byte total.
    return ToUnitStr(bytes_per_s) + "/s";
}

const char* flag(bool set)
{
    // Flag columns show "*" when set and a blank when not, so every flag cell is one character
    // wide.
    return set ? "*" : " ";
}

// Durations beyond the clock's range are shown as its largest value.
uint32_t seconds_clamped(uint64_t seconds)
{
    // The 64-bit quotient is capped at UINT32_MAX before the narrowing cast, so a huge estimate
    // shows the largest time rather than a wrapped small one.
    return static_cast<uint32_t>(std::min<uint64_t>(seconds, UINT32_MAX));
}
} // namespace

// The status cell and row.status hold the same text; the colour is only in row.status.
torrent_row torrent_row_texts(const bt_vars& record, const torrent_stats& stats, bool firewall_present)
{
    torrent_row row;
    row.status = torrent_row_status(record.active, stats, firewall_present);
    row.cells[TC_STATUS] = row.status.text;
    row.cells[TC_TORRENT] = record.filename;
    // Completion is by pieces, not bytes: 300 of 1200 pieces gives 300 * 100.0 / 1200 = 25.
    row.cells[TC_PERCENT] = ToStr(share(stats.pieces_have * 100.0, stats.total_pieces), 0, 1, 2);
    row.cells[TC_DL_RATE] = rate_text(stats.down_rate);
    row.cells[TC_DL_TOTAL] = ToUnitStr(record.dl_bytes);
    row.cells[TC_UL_RATE] = rate_text(stats.up_rate);
    row.cells[TC_UL_TOTAL] = ToUnitStr(record.ul_bytes);
    // The ratio uses the record's lifetime byte totals, not this session's stats; with nothing
    // downloaded it shows 0.
    row.cells[TC_RATIO] =
        ToStr(share(static_cast<double>(record.ul_bytes), static_cast<double>(record.dl_bytes)), 0, 2, 2);
    return row;
}

std::array<std::string, PEER_COLUMNS> peer_row_texts(const peer_row& peer, uint32_t total_pieces)
{
    std::array<std::string, PEER_COLUMNS> cells;
    const double downloaded = static_cast<double>(peer.downloaded);
    cells[PC_IP] = peer.ip;
    cells[PC_CON] = peer.incoming ? "R" : "L";
    cells[PC_CLIENT] = peer.client;
    // A peer's percent is its piece count against the torrent's total_pieces, passed in because
    // the peer row does not carry it.
    cells[PC_PERCENT] = ToStr(share(peer.piece_count * 100.0, total_pieces), 0, 1, 2);
    cells[PC_DL_RATE] = rate_text(peer.down_rate);
    cells[PC_DL_TOTAL] = ToUnitStr(peer.downloaded);
    cells[PC_UL_RATE] = rate_text(peer.up_rate);
    cells[PC_UL_TOTAL] = ToUnitStr(peer.ul_paid);
    // The ratio counts only ul_paid; the Opt Ratio below adds ul_free. For ul_paid 512, ul_free
    // 512 and downloaded 1024 they show 0.5 and 1.0.
    cells[PC_RATIO] = ToStr(share(static_cast<double>(peer.ul_paid), downloaded), 0, 2, 2);
    cells[PC_OPT_UL] = ToUnitStr(peer.ul_free);
    cells[PC_OPT_RATIO] = ToStr(share(static_cast<double>(peer.ul_paid + peer.ul_free), downloaded), 0, 2, 2);
    cells[PC_RI] = flag(peer.peer_interested);
    // The choke columns are inverted: RC shows "*" when peer_unchoked is false, and LC shows "*"
    // when am_unchoking is false.
    cells[PC_RC] = flag(!peer.peer_unchoked);
    cells[PC_LI] = flag(peer.am_interested);
    cells[PC_LC] = flag(!peer.am_unchoking);
    cells[PC_OPT] = flag(peer.optimistic);
    cells[PC_SNUB] = flag(peer.snubbed);
    // cells[PC_GOOD] is never assigned and stays an empty string.
    return cells;
}

std::array<std::optional<std::string>, STATS_LABELS> stats_label_texts(const torrent_stats& s,
                                                                       const std::string& infohash)
{
    std::array<std::optional<std::string>, STATS_LABELS> v;
    v[SL_UPLOADED] = ToUnitStr(s.uploaded);
    v[SL_DOWNLOADED] = ToUnitStr(s.downloaded);
    v[SL_RATIO] = ToStr(s.ratio, 0, 2, 2);
    v[SL_COMPLETE] = ToStr(share(s.pieces_have * 100.0, s.total_pieces), 0, 2, 2);
    // 0.00005 is half a unit of the fourth decimal, added before formatting with four decimals.
    v[SL_DIST_COPIES] = ToStr(s.distributed_copies + 0.00005, 0, 4, 4);
    v[SL_LEECH_RESIST] = s.leech_resistance ? "On" : "Off";
    v[SL_UP_SPEED] = ToUnitStr(s.up_rate) + "/s (~" + ToUnitStr(s.avg_up_rate) + "/s)";
    v[SL_DOWN_SPEED] = ToUnitStr(s.down_rate) + "/s (~" + ToUnitStr(s.avg_down_rate) + "/s)";
    v[SL_UPLOAD_SLOTS] = numstr::ToStr(s.upload_slots);
    v[SL_SEEDERS] = numstr::ToStr(static_cast<int32_t>(s.seeds));
    v[SL_LEECHERS] = numstr::ToStr(static_cast<int32_t>(s.leechers));
    v[SL_MAX_PEERS] = numstr::ToStr(s.max_peers);
    v[SL_NEXT_UPDATE] = numstr::ToStr(static_cast<int32_t>(s.next_announce));
    // An eta of -1 means no estimate and 0 means done; any other value is shown as a duration.
    if (s.eta == -1)
        v[SL_TIME_REMAINING] = "Waiting";
    else if (s.eta == 0)
        v[SL_TIME_REMAINING] = "Finished";
    else
        v[SL_TIME_REMAINING] = SToStr(static_cast<uint32_t>(s.eta));
    // The average estimate needs a non-zero average rate and more than 60 seconds open. For
    // 6,000,000 bytes left at an average of 10,000 B/s it shows 600 seconds.
    if (s.bytes_left == 0)
        v[SL_AVG_REMAINING] = "Finished";
    else if (s.avg_down_rate != 0 && s.seconds_open > 60)
        v[SL_AVG_REMAINING] = SToStr(seconds_clamped(s.bytes_left / s.avg_down_rate));
    else
        v[SL_AVG_REMAINING] = "Waiting";
    v[SL_TIME_ELAPSED] = SToStr(s.seconds_open);
    v[SL_PIECE_SIZE] = ToUnitStr(s.piece_length);
    v[SL_PIECE_COUNT] = numstr::ToStr(s.pieces_have) + " of " + numstr::ToStr(s.total_pieces);
    // When bytes_left exceeds total_bytes, done is 0 instead of an unsigned wrap.
    uint64_t done = s.total_bytes >= s.bytes_left ? s.total_bytes - s.bytes_left : 0;
    v[SL_BYTE_COUNT] = ToUnitStr(done) + " of " + ToUnitStr(s.total_bytes);
    v[SL_INFO_HASH] = qorm::bin2hex(infohash);
    // A negative hash_fails counts as 0. For 98 good pieces and 2 fails the label is 98 * 100 /
    // 100 = 98 with "(2 hash fails)". With nothing checked the label gets no value.
    uint64_t checked = static_cast<uint64_t>(std::max(s.hash_fails, 0)) + s.pieces_got;
    if (checked != 0)
        v[SL_GOOD_PIECES] = ToStr(s.pieces_got * 100.0 / static_cast<double>(checked), 0, 2, 2) + " (" +
                            numstr::ToStr(static_cast<int32_t>(s.hash_fails)) + " hash fails)";
    if (s.strategy == PRIORITY_RAREST_FIRST)
        v[SL_PIECE_PRIORITY] = "Rarest First";
    else if (s.strategy == PRIORITY_REQUIRED_FIRST)
        v[SL_PIECE_PRIORITY] = "Required First";
    else
        v[SL_PIECE_PRIORITY] = "Unknown";
    v[SL_STATUS] = s.status_text;
    v[SL_ANNOUNCE] = s.announce;
    return v;
}

std::string group_stats_text(const torrent_group_stats& gs, const the_vars& vars)
{
    // The configured limits are read from the option model and narrowed to 32 bits for the rate
    // text; 0 means no configured limit.
    const uint32_t ul_limit = static_cast<uint32_t>(vars.ul_bytes_per_s);
    const uint32_t dl_limit = static_cast<uint32_t>(vars.dl_bytes_per_s);
    std::string text = "UL: " + rate_text(gs.up_rate) + " ";
    // For upload, a configured limit takes precedence over the engine's automatic limit, which is
    // shown only when no limit is configured; download has no automatic limit to show.
    if (ul_limit != 0)
        text += "[max " + rate_text(ul_limit) + "] ";
    else if (gs.auto_up_limit != 0)
        text += "[auto-max " + rate_text(gs.auto_up_limit) + "] ";
    text += "/ DL : " + rate_text(gs.down_rate) + " ";
    if (dl_limit != 0)
        text += "[max " + rate_text(dl_limit) + "] ";
    return text;
}

std::string limit_value_text(uint32_t bytes_per_s)
{
    std::string text = numstr::ToStr(bytes_per_s);
    // A limit of 0 shows just "0", with no unit text.
    if (bytes_per_s != 0)
        text += " (" + rate_text(bytes_per_s) + ")";
    return text;
}

std::string completed_file_line(const filestatus& file)
{
    // 0.005 is half a unit of the second decimal, added before the percent is formatted.
    double percent = share(file.pieces_have * 100.0, file.pieces_total) + 0.005;
    // The file length is held as a string and is parsed to a number before the unit text is made.
    return file.path + ", " + ToUnitStr(numstr::ToUint64(file.length)) + ", " + ToStr(percent, 0, 1, 2) + "%";
}

download_progress_texts progress_texts(const std::string& title, uint32_t present, uint32_t total,
                                       const torrent_stats& stats)
{
    download_progress_texts t;
    // The products are taken in 64 bits: 50 pieces of 262,144 bytes give 13,107,200. A 32-bit
    // product would overflow beyond 4 GiB.
    const uint64_t done = static_cast<uint64_t>(present) * stats.piece_length;
    const uint64_t all = static_cast<uint64_t>(total) * stats.piece_length;
    const double percent = all == 0 ? 0.0 : static_cast<double>(done) * 100.0 / static_cast<double>(all);
    t.status_line = "Downloading " + title + " Files, " + ToUnitStr(done) + " of " + ToUnitStr(all) + " (" +
                    ToStr(percent, 0, 1, 2) + "%)";
    // The cast cuts the fraction, so 99.9% gives a bar of 99 until every piece is present.
    t.bar = static_cast<int>(percent);
    t.rate = rate_text(stats.down_rate);
    t.elapsed = SToStr(stats.seconds_open);
    // Finished shows 0, no total or no current rate shows "?", and otherwise the estimate is (all
    // - done) / down_rate, capped to 32 bits.
    if (all != 0 && done >= all)
        t.remaining = SToStr(0);
    else if (all == 0 || stats.down_rate == 0)
        t.remaining = "?";
    else
        t.remaining = SToStr(static_cast<uint32_t>(std::min<uint64_t>((all - done) / stats.down_rate, UINT32_MAX)));
    // The engine's own status text takes precedence; the generic text for the code is used only
    // when that text is empty.
    t.status = stats.status_text.empty() ? status_code_text(stats.status) : stats.status_text;
    return t;
}

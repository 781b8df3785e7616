/*
 * Turns the option model into transfer settings and display choices. correct_transfer_options
 * clamps the rate limits and the listen port inside vars and returns one message for each
 * correction. The other functions only read their input: they map option indexes to piece priority
 * and encryption values, and status codes to colours and the torrent list's status text.
 */
#include "transfer/xfer_rules.h"

#include "options/the_vars.h"
#include "support/numstr.h"

namespace
{
// 1024 bytes/s, the "1.0 KiB/s" the messages name.
const uint32_t MIN_LIMIT = 1024;
const uint32_t MAX_PORT = 65535;

// The dialog reads limits and ports as unsigned numbers into signed fields:
// a huge entry turns up negative here and is judged by its unsigned value.
bool raise_small_limit(int& limit)
{
    uint32_t value = static_cast<uint32_t>(limit);
    // Zero and values at or above the minimum are left as they are. For example, 500 becomes 1024,
    // while -1 reads as 4294967295 and stays.
    if (value == 0 || value >= MIN_LIMIT)
        return false;
    limit = static_cast<int>(MIN_LIMIT);
    return true;
}
} // namespace

std::vector<std::string> correct_transfer_options(the_vars& vars)
{
    std::vector<std::string> messages;
    if (raise_small_limit(vars.ul_bytes_per_s))
        messages.push_back("Upload max cannot be below 1.0 KiB/s");
    if (raise_small_limit(vars.dl_bytes_per_s))
        messages.push_back("Download max cannot be below 1.0 KiB/s");
    uint32_t port = static_cast<uint32_t>(vars.bt_listen_port);
    // -1 reads as 4294967295 here, so it is reset to 0 like any port above 65535.
    if (port > MAX_PORT)
    {
        messages.push_back("Requested port (" + numstr::ToStr(port) +
                           ") is out of range.\nResetting to default port range.");
        vars.bt_listen_port = 0;
    }
    return messages;
}

piece_priority_strategy strategy_of(const the_vars& vars)
{
    // Index 1 picks required pieces first; any other index picks rarest first.
    return vars.piece_pri_idx.get_index() == 1 ? PRIORITY_REQUIRED_FIRST : PRIORITY_RAREST_FIRST;
}

encryption_policy encryption_of(const the_vars& vars)
{
    // Any index other than 1 or 2 gives ENCRYPTION_ALLOW.
    switch (vars.encryption.get_index())
    {
    case 1:
        return ENCRYPTION_PREFER;
    case 2:
        return ENCRYPTION_REQUIRE;
    default:
        return ENCRYPTION_ALLOW;
    }
}

status_colour status_colour_of(status_code code, bool tracker_error)
{
    // A tracker error overrides the usual colours: states that still transfer show blue, all
    // others red.
    if (tracker_error)
    {
        bool moving = code == SC_SEEDING || code == SC_RECEIVING_NO_INCOMING || code == SC_RECEIVING;
        return moving ? COLOUR_BLUE : COLOUR_RED;
    }
    switch (code)
    {
    case SC_FINISHED:
    case SC_QUEUED:
        return COLOUR_BLUE;
    case SC_SEEDING:
    case SC_RECEIVING:
        return COLOUR_GREEN;
    case SC_WAITING:
        return COLOUR_DARK_RED;
    case SC_RECEIVING_NO_INCOMING:
        return COLOUR_GOLD;
    case SC_CLOSED:
        return COLOUR_GREY;
    default:
        return COLOUR_RED;
    }
}

row_status torrent_row_status(bool active, const torrent_stats& stats, bool firewall_present)
{
    row_status row;
    // An inactive torrent reads "Stopped" in grey, whatever its statistics say.
    if (!active)
    {
        row.text = "Stopped";
        row.colour = COLOUR_GREY;
        return row;
    }
    // The colour comes from status_colour_of even when the text below becomes "Error".
    row.colour = status_colour_of(stats.status, stats.tracker_error);
    switch (stats.status)
    {
    case SC_CLOSED:
        row.text = "Closed?";
        break;
    case SC_FINISHED:
    case SC_SEEDING:
    case SC_WAITING:
    case SC_RECEIVING:
    case SC_QUEUED:
        row.text = stats.tracker_error ? "Error" : stats.status_text;
        break;
    case SC_RECEIVING_NO_INCOMING:
        // The firewall flag matters only in this state, and a tracker error still takes precedence
        // over it.
        if (stats.tracker_error)
            row.text = "Error";
        else if (firewall_present)
            row.text = "Firewalled";
        else
            row.text = stats.status_text;
        break;
    default:
        row.text = "Error";
        break;
    }
    return row;
}

// The transfer controller's decisions over plain data: the corrections it
// makes to the transfer options before handing them to the engine, the piece
// strategy an option stands for, and what a torrent's status looks like in
// the transfers window (its text and colour).
#pragma once

#include "bt/mse_handshake.h"
#include "bt/piece_picker.h"
#include "bt/torrent_stats.h"

#include <string>
#include <vector>

struct the_vars;

// Limits below what the engine can meter are raised to 1 KiB/s and a port
// outside TCP's range falls back to the default range; each correction is
// written into the model and gives one message for the user, in this order:
// upload limit, download limit, port.
std::vector<std::string> correct_transfer_options(the_vars& vars);

// The option's piece strategy: required first for index 1, else rarest first.
piece_priority_strategy strategy_of(const the_vars& vars);
// The "Encryption" choice as the engine's policy.
encryption_policy encryption_of(const the_vars& vars);

// The colours the loader shows statuses in (the toolkit turns them into its
// own colours: blue, RGB (0, 144, 0), RGB (112, 0, 0), the named colours
// "GOLD" and "GREY", red).
enum status_colour
{
    COLOUR_BLUE,
    COLOUR_GREEN,
    COLOUR_DARK_RED,
    COLOUR_GOLD,
    COLOUR_GREY,
    COLOUR_RED
};

// The colour of a status; a failed tracker step turns it red, or blue while
// the torrent still moves data with its peers.
status_colour status_colour_of(status_code code, bool tracker_error);

// The status column of a torrent row: "Stopped" in grey for a record that
// is not running, otherwise the torrent's own text or what the code means.
struct row_status
{
    std::string text;
    status_colour colour = COLOUR_GREY;
};
row_status torrent_row_status(bool active, const torrent_stats& stats, bool firewall_present);

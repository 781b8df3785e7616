// Where the auto-download reaches windows that tests cannot drive: the file
// and directory dialogs of "Open any .torrent" (the toolkit's file dialogs
// cannot be answered in the test harness), and the laserdisc setup dialog
// opened when a framefile is missing.
#pragma once

#include <functional>
#include <string>

class wxWindow;

// Asks for a .torrent file and then its save directory, both starting in
// start_dir; false when either is cancelled.
using torrent_file_chooser =
    std::function<bool(wxWindow* parent, const std::string& start_dir, std::string& file, std::string& savedir)>;
// An empty function puts the dialogs back.
void set_torrent_file_chooser(torrent_file_chooser chooser);

// Shows the laserdisc setup of the_vars.discs[disc_idx], modal.
using laser_config_opener = std::function<void(wxWindow* parent, int disc_idx, const std::string& caption)>;
// An empty function puts the dialog back.
void set_laser_config_opener(laser_config_opener opener);

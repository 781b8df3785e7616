// Fetching a managed torrent's .torrent file from the mirrors the control
// file lists: each mirror is tried once, starting from a place that moves
// with the clock so that successive starts spread over the mirrors; a
// download must match the mirror's size and MD5 before it is stored in the
// torrent's save directory.
#pragma once

#include "acquire/steering_fetch.h"

#include <cstddef>
#include <string>

struct ctrl_torrent;

// Writes a .torrent file whole or not at all: an older file at path stays
// as it was when the new one cannot be written. Messages: "Could not create
// file: " + path, "Failed to write file: " + path, "Wrote file, but expected
// bytes were N and actual bytes were M".
bool store_torrent_file(const std::string& path, const std::string& data, std::string& err);
// The marker of store_torrent_file's temporary files (temp_path_for).
extern const char* const TORRENT_STORE_MARKER; // ".part"

// Tries the mirrors of t from index start on, wrapping around, until one
// gives an intact file that can be stored at savedir + "/" + name +
// ".torrent" (the save directory is created, one level). On false err holds
// the last mirror's failure: ".torrent file could not be downloaded",
// ".torrent file was downloaded, but its integrity check failed", a message
// of store_torrent_file, or "Could not find any associated .torrent files to
// download" when there is no mirror.
bool fetch_torrent_file(const ctrl_torrent& t, const file_downloader& download, size_t start, std::string& err);

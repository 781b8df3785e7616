// The resume file (".pieces") of a torrent: which pieces were present when
// the torrent was last closed, and the modification time of every data file
// at that moment. While those times still match, a restart takes the bits
// without hashing.
//
// Layout: byte 0 = format 2; byte 1 = 1 once the file is whole (0 while it is
// being written, so an interrupted write is never trusted); bytes 2-5 = number
// of files, big-endian; one signed 64-bit big-endian time per file (-1 when it
// was unreadable); then the piece bitfield.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct qor_io;

// The resume file's name in its directory, and where the resume file of the
// torrent saved in dir lies (info_hash: 20 raw bytes).
std::string resume_file_name(const std::string& info_hash);
std::string resume_file_path(const std::string& dir, const std::string& info_hash);

// Creates or truncates the file at path and writes it whole; the marker says
// complete only when every byte before it was written.
bool resume_file_write(const std::string& path, const std::vector<int64_t>& mtimes, const std::vector<uint8_t>& bits);

// Reads a whole, complete resume file for file_count files and a bitfield of
// bits_bytes bytes; false for anything else.
bool resume_file_read(qor_io* io, uint32_t file_count, size_t bits_bytes, std::vector<int64_t>& mtimes,
                      std::vector<uint8_t>& bits);

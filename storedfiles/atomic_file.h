// Replaces a file so that it is never seen half-written and is never lost:
// the new bytes go to a temporary file in the same directory, are flushed
// to the device, and the temporary file is renamed over the old one.
#pragma once

#include <cstddef>
#include <string>

// True when path holds exactly bytes afterwards. On false err says why, the
// file at path is as it was, and no temporary file is left behind.
bool atomic_write_file(const std::string& path, const std::string& bytes, std::string& err);

// The name of a temporary file beside path: path + marker +
// TEMP_NAME_DIGITS hex digits. Writers that replace a file by renaming take
// their temporary names from here, so that the leftovers of a write cut
// short by a kill can be told from every other file.
std::string temp_path_for(const std::string& path, const char* marker);
const size_t TEMP_NAME_DIGITS = 8;
// True when name is target + marker + the digits, as temp_path_for makes
// them.
bool is_temp_name_of(const std::string& name, const std::string& target, const char* marker);
// The marker of atomic_write_file's temporary files.
extern const char* const ATOMIC_WRITE_MARKER; // ".tmp"

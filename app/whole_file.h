// Whole-file reads of the small files the loader starts from (the catalogue,
// the preferences): they are parsed from memory in one piece.
#pragma once

#include <string>

// False when the file cannot be opened or was not read completely.
bool read_whole_file(const std::string& path, std::string& out);

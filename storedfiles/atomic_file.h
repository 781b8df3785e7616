// Replaces a file so that it is never seen half-written and is never lost:
// the new bytes go to a temporary file in the same directory, are flushed
// to the device, and the temporary file is renamed over the old one.
#pragma once

#include <string>

// True when path holds exactly bytes afterwards. On false err says why, the
// file at path is as it was, and no temporary file is left behind.
bool atomic_write_file(const std::string& path, const std::string& bytes, std::string& err);

// Builds .torrent files with real piece digests over data the test chooses,
// writes that data where a torrent expects it, and steps a torrent's storage
// the way the torrent group does.
#pragma once

#include "bt/qor_torrent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace btfixture
{
struct file
{
    std::string path; // relative to the torrent's name, "/" between elements
    std::string data;
};

// n bytes that differ from seed to seed and are no short repetition.
std::string pattern(size_t n, unsigned seed);
// A bencoded string.
std::string bstr(const std::string& s);

// A single-file torrent when files holds one entry and single is true. Its
// announce URL is http://127.0.0.1:1/announce, where nobody listens.
std::string make_torrent(const std::string& name, const std::vector<file>& files, uint32_t piece_length,
                         bool single = false);

// A torrent of make_torrent's with web seeds (url-list sorts after "info",
// so it goes last), or with another announce URL.
std::string with_url_list(std::string meta, const std::vector<std::string>& urls);
std::string with_announce(std::string meta, const std::string& url);

// The data files under dir, as the torrent lays them out.
void write_files(const std::string& dir, const std::string& name, const std::vector<file>& files, bool single = false);

// Steps until the storage is ready or failed; false (with err) on a failed step.
bool step_storage(qor_torrent& t, std::string& err);

// Opens and verifies; the piece bits as "1" and "0" characters.
std::string verify(qor_torrent& t, const std::string& torrent, const std::string& dir);

std::string have_string(const qor_torrent& t);

// Modification time in seconds, and setting it.
int64_t mtime_of(const std::string& path);
void set_mtime(const std::string& path, int64_t seconds);
// Overwrites bytes in place without touching the rest of the file.
void patch_file(const std::string& path, uint64_t offset, const std::string& bytes);
} // namespace btfixture

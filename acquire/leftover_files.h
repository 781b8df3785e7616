// The loader's own leftovers of writes that a kill cut short, removed at the
// next start: the temporary file of the preferences file in the home
// directory, fetched steering packages still waiting for their check (and
// their temporary files) in the cache directory, and the temporary files of
// the managed torrents' .torrent files in their save directories. Only those
// names, only in those directories: nothing else is ever removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ctrl_main;

// Removes the regular files directly in dir whose names match (never a
// directory, a link or anything below dir). Returns the paths removed.
std::vector<std::string> remove_files_named(const std::string& dir,
                                            const std::function<bool(const std::string&)>& match);

// The leftovers in the home and cache directories.
std::vector<std::string> remove_interrupted_writes(const std::string& home_dir, const std::string& cache_dir);
// The leftovers of the .torrent files of the torrents that ctrl lists.
std::vector<std::string> remove_interrupted_torrent_writes(const ctrl_main& ctrl);

// The loader's steering files: the update pointer file and the control file,
// fetched as signed packages (the carried file's URL + ".pk3") with a cached
// copy of each package in the cache directory. A package comes down only
// when the server has a newer one; a server that answers 304 or cannot be
// reached leaves the cached copy in use, and a copy that fails its check is
// deleted so that the next start fetches it whole. A package's
// Last-Modified date is recorded only once the package is stored whole in the
// cache, so a cut transfer or a failed write is never answered "not modified"
// on the next start.
#pragma once

#include "acquire/http_download.h"
#include "support/qor_buf.h"

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct ctrl_main;
struct ctrlptr_main;

// A single-file download (the main window's download_file, or a plain
// function in tests): true only when the whole body, at most max_length
// bytes, arrived in data. It fills outcome as http_download does and records
// no date itself.
using file_downloader = std::function<bool(const std::string& url, const std::string& title, std::string& data,
                                           bool use_cache, uint64_t max_length, download_outcome& outcome)>;

// The cached copy of the package for url.
std::string package_cache_path(const std::string& cache_dir, const std::string& url);
// True for the name of a fetched package that waits for its check beside
// the cached copy (a fetch cut short leaves it behind).
bool is_unchecked_package_name(const std::string& name);

// Fetches (or takes from the cache) the package for url and opens it into
// out; dates holds the Last-Modified values of the packages (conditional
// requests go through download, which reads them from the same map).
// Messages: "File could not be downloaded." (followed by the server's
// refusal when there was one), "Archive was corrupt." or the package
// check's. When the cached copy passes its check it serves whenever the
// server's package cannot be had: the result is then true with out holding
// the copy and err saying why the server's package was not used (it failed
// its check, was refused on its length, or did not come at all: the server
// unreachable or answering with an error). err is empty on every other
// success: a fresh package (even one there was no room to store), a 304
// answer, a download the player gave up.
bool fetch_signed_package(const file_downloader& download, const std::string& cache_dir, const std::string& url,
                          qor_buf& out, const std::string& title, last_modified_map& dates, std::string& err);

// The update pointer file's URL: the test override when set, else the
// update server's "/updates/controlptr.xml".
std::string ctrlptr_url(const std::string& test_url);

// Fetches and parses the update pointer file into out (replaced only on
// success). As with fetch_signed_package, err may be set on success.
bool fetch_ctrlptr_file(const file_downloader& download, const std::string& cache_dir, const std::string& test_url,
                        last_modified_map& dates, ctrlptr_main& out, std::string& err);

// Where the mirror rotation starts: successive starts spread over the n
// mirrors by the local time in seconds.
size_t control_mirror_start(std::time_t now, size_t n);

// Fetches and parses the control file into out (replaced only on success).
// The test override, when set, is the only place tried. Otherwise the
// mirrors are tried from index start on, wrapping around, until one parses;
// err keeps the last failure; on success it is set only when the server's
// package was refused and the cached copy used.
bool fetch_control_file(const file_downloader& download, const std::string& cache_dir, const std::string& test_url,
                        const std::vector<std::string>& mirrors, size_t start, const std::string& homedir,
                        last_modified_map& dates, ctrl_main& out, std::string& err);

// One file fetched over plain HTTP into memory, the way every single-file
// download of the loader runs (steering packages, update archives, .torrent
// files): each network wait is short and bounded, and between waits the
// progress is shown and the user may abort. The whole download is bounded
// too, however the server paces its bytes: a minute for connecting and the
// headers, and a second more for every few KiB the body announces.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Where a download reports how far it got; false from update aborts it.
class download_progress
{
public:
    virtual ~download_progress() = default;
    virtual bool update(unsigned percent, const std::string& message) = 0;
};

// URL -> the last Last-Modified value the server sent for it, verbatim.
using last_modified_map = std::map<std::string, std::string>;

// What a download learnt besides the body.
struct download_outcome
{
    // The answer's Last-Modified value, given only with a whole body. The
    // downloader never records it: the caller does, once the body is safely
    // stored, so that a cut transfer or a failed write is fetched again
    // instead of being answered "not modified".
    std::string last_modified;
    // Why the server's answer was refused (too long a body, headers over
    // their limits, too slow); empty for every other failure.
    std::string refusal;
    // The server answered 304: the copy the request was conditional on is
    // still the current one.
    bool not_modified = false;
    // The user gave up through the progress dialog.
    bool aborted = false;
};

// Fetches url into data. With use_cache the request is conditional on the
// date recorded in last_modified for url (when there is one). A body longer
// than max_length is refused before any of it is read, so the caller decides
// how much memory the server may take. True only for a 200 answer whose
// whole Content-Length body arrived: a 304, a missing or zero
// Content-Length, a short body, an abort and any network failure are false
// (data is then not to be used).
bool http_download(const std::string& url, const std::string& title, std::string& data, bool use_cache,
                   uint64_t max_length, const last_modified_map& last_modified, download_progress& progress,
                   download_outcome* outcome = nullptr);

/*
 * Stores and fetches a managed torrent's .torrent file. fetch_torrent_file walks the mirrors,
 * downloads from each one with the control file's length as the limit, checks the body with
 * torrent_file_intact, and hands the first intact one to store_torrent_file. That function writes
 * a temporary file beside the target, flushes and syncs it, and only then renames it over the
 * target.
 */
#include "acquire/torrent_fetch.h"

#include "acquire/autodownload_rules.h"
#include "storedfiles/atomic_file.h"
#include "storedfiles/control_file.h"
#include "support/numstr.h"
#include "support/qor_io.h"

#include <cstdio>
#include <unistd.h>

const char* const TORRENT_STORE_MARKER = ".part";

bool store_torrent_file(const std::string& path, const std::string& data, std::string& err)
{
    // Beside the target, so the rename that replaces it stays on one disk.
    const std::string temp = temp_path_for(path, TORRENT_STORE_MARKER);
    qor_io* io = qor_open(temp.c_str(), OPEN_CREATE);
    if (!io)
    {
        err = "Could not create file: " + path;
        return false;
    }
    size_t written = 0;
    bool ok = qor_write(data.data(), data.size(), &written, io);
    // A short write that got some bytes out reports both counts. A write that got nothing out gets
    // the plain message.
    if (!ok && written > 0)
        err = "Wrote file, but expected bytes were " + numstr::ToStr(static_cast<uint64_t>(data.size())) +
              " and actual bytes were " + numstr::ToStr(static_cast<uint64_t>(written));
    else if (!ok)
        err = "Failed to write file: " + path;
    // A full disk often shows only when the buffered bytes go out.
    else if (fflush(io->file) != 0 || fsync(fileno(io->file)) != 0)
    {
        ok = false;
        err = "Failed to write file: " + path;
    }
    // The close is checked even after an earlier failure, but it sets the message only if nothing
    // failed before, so the first error is the one kept.
    if (fclose(io->file) != 0 && ok)
    {
        ok = false;
        err = "Failed to write file: " + path;
    }
    // The stream is already closed by fclose, so the handle is cleared before qor_close releases
    // the rest.
    io->file = nullptr;
    qor_close(io);
    // The rename comes last, after every step has succeeded, so a failure at any point leaves the
    // older file at path untouched.
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0)
    {
        ok = false;
        err = "Failed to write file: " + path;
    }
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

bool fetch_torrent_file(const ctrl_torrent& t, const file_downloader& download, size_t start, std::string& err)
{
    const size_t n = t.mirrors.size();
    if (n == 0)
    {
        err = "Could not find any associated .torrent files to download";
        return false;
    }
    const std::string path = make_torrent_fullpath(t);
    for (size_t k = 0; k < n; ++k)
    {
        // The rotation starts at start modulo n. For example, with n = 3 and start = 5 the order
        // is 2, 0, 1.
        const ctrl_torrent_mirror& mirror = t.mirrors[(start + k) % n];
        std::string data;
        // The control file says how long the file is: a server offering more
        // cannot have it and is refused before its body.
        download_outcome outcome;
        // use_cache is false, so no conditional request is made and a body must come. The mirror's
        // size string, read as base 10, caps the download.
        if (mirror.url.empty() ||
            !download(mirror.url, "Downloading...", data, false, numstr::ToUint64(mirror.size, 10), outcome))
        {
            err = ".torrent file could not be downloaded";
            // err is overwritten by each failing mirror, so after the loop it holds the last
            // mirror's failure.
            continue;
        }
        if (!torrent_file_intact(data, mirror))
        {
            err = ".torrent file was downloaded, but its integrity check failed";
            continue;
        }
        qor_mkdir(t.savedir.c_str());
        if (store_torrent_file(path, data, err))
            return true;
    }
    return false;
}

#include "acquire/steering_fetch.h"

#include "build_settings.h"
#include "storedfiles/atomic_file.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"
#include "storedfiles/signed_package.h"
#include "support/qor_io.h"
#include "support/qor_unzip.h"
#include "support/qorm.h"

#include <cstdio>

namespace
{
const char PACKAGE_SUFFIX[] = ".pk3";
// A fetched package waits under this name beside the cached copy until it
// has passed its check.
const char UNCHECKED_SUFFIX[] = ".pk3.new";

// not_there: the message when there is no package to open.
bool open_package(const std::string& path, const std::string& base, qor_buf& out, const std::string& not_there,
                  std::string& err)
{
    qor_unzip zip;
    if (!zip.open(path))
    {
        err = not_there;
        return false;
    }
    // Members larger than a package can hold are refused before they are
    // inflated: a zip member can be a bomb of its own.
    qor_buf key, bf, sig;
    if (!zip.read_file(base + ".key", key, MAX_PACKAGE_BLOCK) ||
        !zip.read_file(base + ".bf", bf, max_package_payload()) ||
        !zip.read_file(base + ".sig", sig, MAX_PACKAGE_BLOCK))
    {
        err = "Archive was corrupt.";
        return false;
    }
    return decrypt_buf(key.data_const(), key.size(), bf.data_const(), bf.size(), sig.data_const(), sig.size(), out,
                       err);
}
} // namespace

std::string package_cache_path(const std::string& cache_dir, const std::string& url)
{
    return cache_dir + "/" + qorm::get_file_from_path(url + PACKAGE_SUFFIX);
}

bool is_unchecked_package_name(const std::string& name)
{
    const size_t n = sizeof UNCHECKED_SUFFIX - 1;
    return name.size() > n && name.compare(name.size() - n, n, UNCHECKED_SUFFIX) == 0;
}

bool fetch_signed_package(const file_downloader& download, const std::string& cache_dir, const std::string& url,
                          qor_buf& out, const std::string& title, last_modified_map& dates, std::string& err)
{
    const std::string package_url = url + PACKAGE_SUFFIX;
    const std::string cache_file = package_cache_path(cache_dir, url);
    const std::string base = qorm::get_file_from_path(url);
    const std::string not_downloaded = "File could not be downloaded.";
    std::string data;
    // A conditional request only makes sense with a copy to fall back on.
    bool use_cache = qor_file_exists(cache_file.c_str());
    download_outcome outcome;
    // What the player is told when the cached copy serves: nothing when the
    // server said it is current or the player gave up, otherwise why the
    // server's package did not come (unreachable, refused on its length).
    std::string why_cached;
    if (download(package_url, title, data, use_cache, max_package_file(), outcome))
    {
        // The new package is checked before it takes the cached one's place:
        // one that fails (altered on the way or on the server) must not cost
        // the player the copy that passed before.
        qor_mkdir(cache_dir.c_str());
        const std::string fresh = cache_dir + "/" + qorm::get_file_from_path(url + UNCHECKED_SUFFIX);
        std::string ignored;
        if (atomic_write_file(fresh, data, ignored))
        {
            std::string refused;
            if (open_package(fresh, base, out, not_downloaded, refused))
            {
                // Its date is kept only with the package stored whole: one
                // that could not be stored is fetched whole next time, not
                // answered "not modified".
                if (std::rename(fresh.c_str(), cache_file.c_str()) != 0)
                    std::remove(fresh.c_str());
                else if (use_cache && !outcome.last_modified.empty())
                    dates[package_url] = outcome.last_modified;
                err.clear();
                return true;
            }
            std::remove(fresh.c_str());
            if (use_cache && open_package(cache_file, base, out, not_downloaded, err))
            {
                err = refused;
                return true;
            }
            err = refused;
            std::remove(cache_file.c_str());
            return false;
        }
        // Nowhere to keep it (a full disk): the cached copy serves, with its
        // own date.
    }
    else if (!outcome.not_modified && !outcome.aborted)
        why_cached = outcome.refusal.empty() ? not_downloaded : not_downloaded + " " + outcome.refusal;
    if (open_package(cache_file, base, out, why_cached.empty() ? not_downloaded : why_cached, err))
    {
        err = why_cached;
        return true;
    }
    std::remove(cache_file.c_str());
    return false;
}

std::string ctrlptr_url(const std::string& test_url)
{
    if (!test_url.empty())
        return test_url;
    return std::string("http://") + OMBRIX_UPDATE_HOST + "/updates/controlptr.xml";
}

bool fetch_ctrlptr_file(const file_downloader& download, const std::string& cache_dir, const std::string& test_url,
                        last_modified_map& dates, ctrlptr_main& out, std::string& err)
{
    qor_buf content;
    if (!fetch_signed_package(download, cache_dir, ctrlptr_url(test_url), content, "Updating...", dates, err))
        return false;
    const std::string refused = err;
    ctrlptr_main parsed;
    if (!parse_ctrlptr_file(reinterpret_cast<const char*>(content.data_const()), content.size(), parsed, err))
        return false;
    out = std::move(parsed);
    err = refused;
    return true;
}

size_t control_mirror_start(std::time_t now, size_t n)
{
    return n == 0 ? 0 : static_cast<size_t>(static_cast<unsigned long long>(now) % n);
}

namespace
{
bool fetch_control_from(const file_downloader& download, const std::string& cache_dir, const std::string& url,
                        const std::string& title, const std::string& homedir, last_modified_map& dates, ctrl_main& out,
                        std::string& err)
{
    qor_buf content;
    if (!fetch_signed_package(download, cache_dir, url, content, title, dates, err))
        return false;
    const std::string refused = err;
    // A file that fails part-way leaves nothing behind for the next mirror's.
    ctrl_main parsed;
    if (!parse_control_file(reinterpret_cast<const char*>(content.data_const()), content.size(), homedir, parsed, err))
        return false;
    out = std::move(parsed);
    err = refused;
    return true;
}
} // namespace

bool fetch_control_file(const file_downloader& download, const std::string& cache_dir, const std::string& test_url,
                        const std::vector<std::string>& mirrors, size_t start, const std::string& homedir,
                        last_modified_map& dates, ctrl_main& out, std::string& err)
{
    if (!test_url.empty())
        return fetch_control_from(download, cache_dir, test_url, "Updating Test Control File...", homedir, dates, out,
                                  err);
    if (mirrors.empty())
    {
        err = "Cannot find a place to check for updates.";
        return false;
    }
    const size_t n = mirrors.size();
    start %= n;
    bool ok = false;
    bool tried = false;
    size_t i = start;
    do
    {
        if (!mirrors[i].empty())
        {
            tried = true;
            ok = fetch_control_from(download, cache_dir, mirrors[i], "Updating...", homedir, dates, out, err);
        }
        i = (i + 1) % n;
    } while (!ok && i != start);
    if (!tried)
        err = "Cannot find a place to check for updates.";
    return ok;
}

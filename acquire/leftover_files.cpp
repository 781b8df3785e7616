/*
 * Clears leftovers of interrupted writes by listing one directory, keeping the names a predicate
 * accepts, and deleting only those that are regular files. remove_files_named is the only function
 * here that deletes anything. The other two build predicates from the temporary-name rules of the
 * preferences file, the cache's unchecked packages and the .torrent store. They then join the
 * removed paths into a single list.
 */
#include "acquire/leftover_files.h"

#include "acquire/autodownload_rules.h"
#include "acquire/steering_fetch.h"
#include "acquire/torrent_fetch.h"
#include "options/prefs.h"
#include "storedfiles/atomic_file.h"
#include "storedfiles/control_file.h"

#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> remove_files_named(const std::string& dir,
                                            const std::function<bool(const std::string&)>& match)
{
    std::vector<std::string> removed;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    // A directory that is missing or cannot be opened removes nothing and returns an empty list.
    if (!listing)
        return removed;
    std::vector<std::string> names;
    // Every name is collected before anything is unlinked, so the directory does not change while
    // readdir walks it.
    while (const dirent* entry = readdir(listing.get()))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && match(name))
            names.push_back(name);
    }
    for (const std::string& name : names)
    {
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is never S_ISREG and stays. A failed
        // lstat or unlink leaves the path out of the result without an error.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    return removed;
}

std::vector<std::string> remove_interrupted_writes(const std::string& home_dir, const std::string& cache_dir)
{
    std::vector<std::string> removed = remove_files_named(
        home_dir, [](const std::string& name) { return is_temp_name_of(name, PREFS_PATH, ATOMIC_WRITE_MARKER); });
    std::vector<std::string> cached = remove_files_named(
        cache_dir,
        [](const std::string& name)
        {
            // The unchecked package itself, or its own temporary file.
            const size_t tail = std::string(ATOMIC_WRITE_MARKER).size() + TEMP_NAME_DIGITS;
            // The target is the name with its marker and digits cut off. A name no longer than
            // that tail has no target, so only the first test can accept it.
            const std::string target = name.size() > tail ? name.substr(0, name.size() - tail) : "";
            return is_unchecked_package_name(name) ||
                   (is_unchecked_package_name(target) && is_temp_name_of(name, target, ATOMIC_WRITE_MARKER));
        });
    removed.insert(removed.end(), cached.begin(), cached.end());
    return removed;
}

std::vector<std::string> remove_interrupted_torrent_writes(const ctrl_main& ctrl)
{
    // The .torrent files' names, by the directory they are stored in.
    std::map<std::string, std::set<std::string>> by_dir;
    // Torrents without a save directory or a name are skipped. The set merges duplicate file
    // names, so each directory is listed once.
    for (const ctrl_torrentgroup& group : ctrl.torrentgroups)
        for (const ctrl_torrent& t : group.torrents)
            if (!t.savedir.empty() && !t.name.empty())
                by_dir[t.savedir].insert(make_torrent_filename(t));
    std::vector<std::string> removed;
    for (const auto& [dir, files] : by_dir)
    {
        std::vector<std::string> gone =
            remove_files_named(dir,
                               [&files = files](const std::string& name)
                               {
                                   for (const std::string& file : files)
                                       if (is_temp_name_of(name, file, TORRENT_STORE_MARKER))
                                           return true;
                                   return false;
                               });
        removed.insert(removed.end(), gone.begin(), gone.end());
    }
    return removed;
}

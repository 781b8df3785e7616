/*
 * Keeps the saved records of completed torrent files and checks them against the control file.
 * add_completed_records turns a torrent's finished files into bt_completed records, each stamped
 * with the file's modification time and, for a managed torrent, the matching version file's MD5.
 * completed_list later keeps only the records whose file is still a version file with that path,
 * size text and MD5, and still has the recorded size and time on disk. Both go through
 * find_version_file, which walks the control file with search_version_files, and through facts_of,
 * which opens the file once for its size and time.
 */
#include "transfer/completed_files.h"

#include "storedfiles/control_file.h"
#include "support/qor_io.h"

namespace
{
// Calls f on every searched version file in order until it returns true.
template <class F> const ctrl_file* search_version_files(const ctrl_main& ctrl, F f)
{
    // The first match is returned and disc groups are searched first, so when a disc version and a
    // game version share a path and size, the disc one wins.
    for (const ctrl_discgroup& group : ctrl.discgroups)
        for (const ctrl_disc& disc : group.discs)
            for (const ctrl_version& ver : disc.versions)
                for (const ctrl_file& file : ver.files)
                    if (f(ver, file))
                        return &file;
    for (const ctrl_gamegroup& group : ctrl.gamegroups)
        for (const ctrl_version& ver : group.games)
            for (const ctrl_file& file : ver.files)
                if (f(ver, file))
                    return &file;
    return nullptr;
}

struct file_facts
{
    bool readable = false;
    uint64_t size = 0;
    // Stays -1 when the file can't be opened; add_completed_records skips any negative time.
    int64_t mtime = -1;
};

file_facts facts_of(const std::string& path)
{
    file_facts facts;
    qor_io* io = qor_open(path.c_str(), OPEN_READ);
    if (!io)
        return facts;
    facts.readable = true;
    facts.size = io->size;
    facts.mtime = qor_get_time_last_modified(io);
    qor_close(io);
    return facts;
}
} // namespace

const ctrl_file* find_version_file(const ctrl_main& ctrl, const std::string& path, const std::string& length,
                                   const std::string* md5)
{
    // length is compared as text, so "0100" does not match "100". The path is compared with the
    // path built from the version and the file.
    return search_version_files(
        ctrl, [&](const ctrl_version& ver, const ctrl_file& file)
        { return file.size == length && (!md5 || file.md5 == *md5) && make_version_file_path(ver, file) == path; });
}

void add_completed_records(const ctrl_main& ctrl, bool managed, const std::list<filelist>& files,
                           std::vector<bt_completed>& out)
{
    for (const filelist& f : files)
    {
        const ctrl_file* version_file = nullptr;
        // A managed torrent's file that is not a version file gets no record at all. For other
        // torrents version_file stays null and the record's md5 is empty.
        if (managed)
        {
            version_file = find_version_file(ctrl, f.path, f.length);
            if (!version_file)
                continue;
        }
        file_facts facts = facts_of(f.path);
        if (!facts.readable || facts.mtime < 0)
            continue;
        bt_completed record;
        record.filename = f.path;
        // The negative check above guarantees that this cast keeps the value.
        record.timestamp = static_cast<uint64_t>(facts.mtime);
        record.md5 = version_file ? version_file->md5 : "";
        record.length = f.length;
        out.push_back(record);
    }
}

std::list<filelist> completed_list(const std::vector<bt_completed>& records, const ctrl_main& ctrl)
{
    std::list<filelist> out;
    for (const bt_completed& record : records)
    {
        // A record without MD5 names no version file, so it never matches.
        if (record.md5.empty() || !find_version_file(ctrl, record.filename, record.length, &record.md5))
            continue;
        file_facts facts = facts_of(record.filename);
        // The size is compared as decimal text, so a 1048576-byte file matches only a length of
        // "1048576". Any change of size or time drops the record, and the file is then not taken
        // as complete.
        if (!facts.readable || std::to_string(facts.size) != record.length ||
            facts.mtime != static_cast<int64_t>(record.timestamp))
            continue;
        out.push_back({record.length, record.filename});
    }
    return out;
}

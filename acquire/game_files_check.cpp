/*
 * Runs a full check of game files and carries its result through a repair. files_of_versions
 * flattens versions into checked_file entries. check_files_now judges each by the cheap check,
 * then by a torrent's piece check when piece_judge offers one, else by a full MD5, and refreshes
 * or removes the verification record. versions_to_repair and mark_not_repaired pick the versions
 * to download and note why a repair did not happen; apply_recheck folds a later check into the
 * first, and summarize_check builds the closing box. Throughout, an empty not_repaired marks a
 * broken file as fetched again.
 */
#include "acquire/game_files_check.h"

#include "storedfiles/control_file.h"
#include "storedfiles/user_report.h"
#include "support/numstr.h"
#include "support/qorm.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

const char NOT_REPAIRED_NO_AUTODOWNLOAD[] = "auto-downloading is disabled in the preferences";
const char NOT_REPAIRED_NO_TORRENT[] = "no download is known for it";
const char NOT_REPAIRED_DECLINED[] = "the download was declined";
const char NOT_REPAIRED_NOT_STARTED[] = "the download could not be started";
const char NOT_REPAIRED_NOT_FINISHED[] = "the download did not finish";

namespace
{
// Tells a Cancel apart from a file that could not be read: both end the
// hashing of a file with false.
class cancel_watch : public dual_progress_sink
{
public:
    explicit cancel_watch(dual_progress_sink& inner) : m_inner(inner) {}
    void set_max(unsigned bar, uint64_t max) override { m_inner.set_max(bar, max); }
    // Once cancelled is set it stays set, so every later update returns false even when the inner
    // sink would go on.
    bool update(unsigned bar, uint64_t value) override
    {
        if (!m_inner.update(bar, value))
            cancelled = true;
        return !cancelled;
    }
    void set_text(const std::string& text) override { m_inner.set_text(text); }
    bool cancelled = false;

private:
    dual_progress_sink& m_inner;
};

const char* found_text(file_found found)
{
    return found == file_found::missing ? "was missing" : "was damaged";
}

// At most SUMMARY_MAX_NAMED files are named, one per indented line; with a limit of 10 and 13
// files the list would end in "... and 3 more".
void list_files(std::string& text, const std::vector<const checked_file*>& files, bool with_reason)
{
    const size_t named = std::min(files.size(), SUMMARY_MAX_NAMED);
    for (size_t i = 0; i < named; ++i)
    {
        const checked_file& f = *files[i];
        text += "\n    " + f.path + " (" + found_text(f.found) + ")";
        if (with_reason)
            text += ": " + f.not_repaired;
    }
    if (files.size() > named)
        text += "\n    ... and " + std::to_string(files.size() - named) + " more";
}
} // namespace

std::vector<checked_file> files_of_versions(const std::vector<const ctrl_version*>& versions)
{
    std::vector<checked_file> files;
    for (size_t v = 0; v < versions.size(); ++v)
    {
        // A null version is skipped, but the indexes of the others stay those of the input list,
        // since later steps group files by that index.
        if (!versions[v])
            continue;
        const std::string dir = version_directory(*versions[v]);
        for (const ctrl_file& file : versions[v]->files)
        {
            checked_file f;
            f.version = v;
            f.ver = versions[v];
            f.file = &file;
            // As the torrents name it, and readable in the closing box.
            f.path = qorm::standardize_path(dir + "/" + file.name);
            files.push_back(f);
        }
    }
    return files;
}

game_files_check check_files_now(const std::vector<checked_file>& files, dual_progress_sink& progress,
                                 user_report& report, const piece_judge& pieces_for)
{
    game_files_check check;
    uint64_t total = 0;
    for (const checked_file& f : files)
        total += numstr::ToUint64(f.file->size);
    // Bar 1 runs over the control file's sizes, so skipped and stopped files are counted at their
    // full size below.
    progress.set_max(1, total);
    cancel_watch watch(progress);
    uint64_t done_total = 0;

    for (const checked_file& wanted : files)
    {
        checked_file f = wanted;
        f.not_repaired.clear();
        const unsigned cheap = get_status_one_file(version_directory(*f.ver), *f.file);
        bool md5_agrees = false; // a fresh record is due
        if (cheap == STATUS_MISSING || cheap == STATUS_WRONG_SIZE)
        {
            f.found = cheap == STATUS_MISSING ? file_found::missing : file_found::damaged;
            // Kept in step with the bar: the bytes of this file are not read.
            done_total += numstr::ToUint64(f.file->size);
            // The result is not needed here: the watch remembers a Cancel, which is acted on after
            // the file is stored.
            watch.update(1, done_total);
        }
        else
        {
            progress.set_text("Verifying " + f.path);
            unsigned char md5[MD5_LENGTH];
            uint64_t mtime = 0;
            const uint64_t before = done_total;
            // Without a judge, with a null result or with a torrent that does not know the path,
            // the file falls back to a full MD5 below.
            const torrent_pieces* pieces = pieces_for ? pieces_for(f) : nullptr;
            const long index = pieces ? pieces->file_index(f.path) : -1;
            if (index >= 0)
            {
                bool stopped = false; // the watch knows it too
                f.found = pieces->check_file(static_cast<size_t>(index), md5, done_total, watch, stopped);
                struct stat st
                {
                };
                // The time is taken with stat after the piece check and is 0 when stat fails.
                mtime = stat(f.path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
                md5_agrees = !stopped && compare_md5s(md5, f.file->md5);
                // A failing piece that straddles two files cannot say which
                // of them is wrong; the control file's MD5 can: a file whose
                // own bytes agree with it is intact, the damage its neighbour's.
                if (md5_agrees)
                    f.found = file_found::intact;
            }
            else
            {
                const bool hashed =
                    get_file_md5(version_directory(*f.ver), f.file->name, md5, mtime, done_total, watch, report);
                md5_agrees = hashed && compare_md5s(md5, f.file->md5);
                f.found = md5_agrees ? file_found::intact : file_found::damaged;
            }
            // A Cancel while hashing drops this file from the result, and its record is neither
            // written nor removed.
            if (watch.cancelled)
            {
                check.cancelled = true;
                return check;
            }
            // A file that stopped half-way still takes its full share of the bar.
            done_total = before + numstr::ToUint64(f.file->size);
            std::string err;
            // Only a matching digest is recorded; a failed write is reported but does not change
            // the verdict.
            if (md5_agrees && !write_md5_file(f.path, md5, mtime, err))
                report.do_error(err);
        }
        // Missing, short and mismatching files all lose their record, so no record older than this
        // check remains for them.
        if (!md5_agrees)
            std::remove(md5_record_path(f.path).c_str());
        check.files.push_back(f);
        // A Cancel seen during a skipped file still keeps that file, since its verdict came from
        // the cheap check.
        if (watch.cancelled)
        {
            check.cancelled = true;
            return check;
        }
    }
    return check;
}

// Each version index appears once, in the order its first file that is not intact comes up.
std::vector<size_t> versions_to_repair(const game_files_check& check)
{
    std::vector<size_t> versions;
    for (const checked_file& f : check.files)
    {
        if (f.found != file_found::intact && std::find(versions.begin(), versions.end(), f.version) == versions.end())
            versions.push_back(f.version);
    }
    return versions;
}

// Only this version's files that are not intact get the reason, and a later call overwrites it.
void mark_not_repaired(game_files_check& check, size_t version, const std::string& why)
{
    for (checked_file& f : check.files)
    {
        if (f.version == version && f.found != file_found::intact)
            f.not_repaired = why;
    }
}

// Files that were found broken and carry no reason, which are taken as fetched again.
std::vector<checked_file> repaired_files(const game_files_check& check)
{
    std::vector<checked_file> files;
    for (const checked_file& f : check.files)
    {
        if (f.found != file_found::intact && f.not_repaired.empty())
            files.push_back(f);
    }
    return files;
}

// Intact files and those already given a reason are left alone. Each other file is looked up in
// the recheck by path; if it is intact there, not_repaired stays empty and it counts as repaired.
void apply_recheck(game_files_check& check, const game_files_check& recheck)
{
    for (checked_file& f : check.files)
    {
        if (f.found == file_found::intact || !f.not_repaired.empty())
            continue;
        auto again = std::find_if(recheck.files.begin(), recheck.files.end(),
                                  [&](const checked_file& r) { return r.path == f.path; });
        if (again == recheck.files.end())
            f.not_repaired = "its check after the download was cancelled";
        else if (again->found == file_found::missing)
            f.not_repaired = "still missing after the download";
        else if (again->found == file_found::damaged)
            f.not_repaired = "still damaged after the download";
    }
}

// Cancel wins over everything, then all intact, then all repaired; any file with a reason gives
// the error box. E.g. two files fetched and one declined give "Error!" with the declined file
// first and the fetched ones after.
check_summary summarize_check(const game_files_check& check)
{
    check_summary s;
    std::vector<const checked_file*> repaired, broken;
    for (const checked_file& f : check.files)
    {
        if (f.found == file_found::intact)
            continue;
        (f.not_repaired.empty() ? repaired : broken).push_back(&f);
    }
    if (check.cancelled)
    {
        s.caption = "Verification Cancelled";
        s.text = "The check of the game files was cancelled; nothing was downloaded.\nThe files checked before the "
                 "Cancel have fresh verification records.";
        if (!repaired.empty())
        {
            s.text += "\n\nFound before the Cancel:";
            list_files(s.text, repaired, false);
        }
        return s;
    }
    if (repaired.empty() && broken.empty())
    {
        s.caption = "Game Files Intact";
        if (check.files.empty())
            s.text = "The control file lists no files for this game.";
        else if (check.files.size() == 1)
            s.text = "The game's file is intact.";
        else
            s.text = "All " + std::to_string(check.files.size()) + " game files are intact.";
        return s;
    }
    if (broken.empty())
    {
        s.caption = "Game Files Repaired";
        s.text = "The game files are intact now. These were fetched again:";
        list_files(s.text, repaired, false);
        return s;
    }
    s.caption = "Error!";
    s.error = true;
    s.text = "These game files could not be repaired:";
    list_files(s.text, broken, true);
    if (!repaired.empty())
    {
        s.text += "\n\nThese were fetched again:";
        list_files(s.text, repaired, false);
    }
    return s;
}

// "Verify Game Files": every file of the game's versions checked against the
// control file now, whatever the verification records say, then whatever is
// missing or damaged fetched again, and one box that says how it ended. The
// check and the wording of that box live here, over plain records; the main
// window shows the dialogs and runs the download.
#pragma once

#include "acquire/piece_check.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ctrl_file;
struct ctrl_version;
class user_report;

// One file to check, and what became of it.
struct checked_file
{
    size_t version = 0; // index into the versions the check was given
    const ctrl_version* ver = nullptr;
    const ctrl_file* file = nullptr;
    std::string path;
    file_found found = file_found::intact;
    // For a file found missing or damaged: empty while it counts as
    // repaired, else why it is not.
    std::string not_repaired;
};

struct game_files_check
{
    std::vector<checked_file> files; // those looked at, in order
    bool cancelled = false;
};

// The files of the versions, in order, none looked at yet.
std::vector<checked_file> files_of_versions(const std::vector<const ctrl_version*>& versions);

// The torrent whose piece hashes judge a file, or null for the control
// file's MD5.
using piece_judge = std::function<const torrent_pieces*(const checked_file&)>;

// Looks at each file now: missing, wrong size, or else hashed and compared
// with the control file's MD5, or with the piece hashes of the torrent that
// pieces_for gives (a file that torrent does not carry goes by MD5). A file
// that cannot be read counts as damaged, its message shown through report.
// An intact file gets a fresh record (by pieces only when its MD5 agrees
// too); a missing or damaged one loses its record, so that nothing vouches
// for it until it is fetched again. A record that cannot be written is
// reported and the check goes on. Cancel stops at once: the file being
// hashed keeps the record it had, and the files after it are not in the
// result.
game_files_check check_files_now(const std::vector<checked_file>& files, dual_progress_sink& progress,
                                 user_report& report, const piece_judge& pieces_for = nullptr);

// The indexes of the versions with a file found missing or damaged, once
// each, in order.
std::vector<size_t> versions_to_repair(const game_files_check& check);
// Every missing or damaged file of the version was not repaired, for why.
void mark_not_repaired(game_files_check& check, size_t version, const std::string& why);
// The files counted as repaired so far, to be checked once more.
std::vector<checked_file> repaired_files(const game_files_check& check);
// Takes in the check of the repaired files: a file still not intact, or not
// reached because that check was cancelled, is not repaired.
void apply_recheck(game_files_check& check, const game_files_check& recheck);

// The reasons a file was not repaired.
extern const char NOT_REPAIRED_NO_AUTODOWNLOAD[];
extern const char NOT_REPAIRED_NO_TORRENT[];
extern const char NOT_REPAIRED_DECLINED[];
extern const char NOT_REPAIRED_NOT_STARTED[];
extern const char NOT_REPAIRED_NOT_FINISHED[];

// The closing box.
struct check_summary
{
    std::string caption;
    std::string text;
    bool error = false; // shown with the error icon
};
// The lists in the box name at most this many files each, then say how
// many more there are: a control file may list a great many.
const size_t SUMMARY_MAX_NAMED = 10;
check_summary summarize_check(const game_files_check& check);

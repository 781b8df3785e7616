// The decisions of the auto-download, over plain records: which control-file
// versions a start makes ready, how the statuses of a version's files (or
// of the torrent that carries them) combine into the version's status, what
// to do next for that status, which pieces of a
// torrent hold a version's files, which torrent records stand in the way of
// a new one, and how outdated managed torrents are renewed. The main window
// asks the user, shows the dialogs and calls these.
#pragma once

#include "acquire/md5_cache.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct bt_vars;
struct cfg_gamever;
struct ctrl_file;
struct ctrl_main;
struct ctrl_torrent;
struct ctrl_torrent_mirror;
struct ctrl_version;

// A control-file version that a start of a game makes ready, with the
// title its questions carry.
struct start_version
{
    const ctrl_version* version;
    const char* title;
};
// What a start of the game version makes ready, in the order it does: the
// disc's version when given ("Video/Audio"), the control file's versions
// named like the game version's driver, ignoring case ("Game Support"),
// then every general version ("General Support"). Start and "Verify Game
// Files" both walk this list.
std::vector<start_version> versions_for_start(const ctrl_main& ctrl, const ctrl_version* disc_version,
                                              const cfg_gamever* game_version);

// The status of a version whose files are checked one by one, in
// control-file order, stopping after the first that is neither unverified
// nor ready. With BT verification every file counts as unverified without
// being looked at. A version without files is ready; otherwise the status
// of the last file looked at, except that "ready" becomes "unverified" when
// any file looked at was unverified.
unsigned combine_file_statuses(const ctrl_version& ver, bool bt_verify,
                               const std::function<unsigned(const ctrl_file&)>& status_of);
// The same with each file's cheap check in the version's directory.
unsigned version_files_status(const ctrl_version& ver, bool bt_verify);

// The status of a version whose torrent is open, by the torrent's status
// code. While it still downloads (bit 32), check_pieces tells whether the
// pieces this version needs are there (0 error, 1 all there, 2 missing):
// the version can be ready before the torrent is. A torrent that is neither
// downloading nor finished (queued, closing, in error) counts as downloading.
unsigned torrent_version_status(uint32_t status, const std::function<int()>& check_pieces);

// An open torrent's piece bits say nothing of a file deleted or cut short
// since it checked its data: the files of a version that are not in their
// directory at the size the control file gives, with STATUS_MISSING or
// STATUS_WRONG_SIZE each, in control-file order. One open a file, no read.
struct misplaced_file
{
    std::string path;
    unsigned status = STATUS_MISSING;
};
std::vector<misplaced_file> files_out_of_place(const ctrl_version& ver);

// What the start does next for a version's status.
enum class helper_step
{
    ready,    // nothing to do
    verify,   // hash the files by MD5
    download, // fetch through the torrent
    wait,     // show the download progress
    fail      // a status that should not occur
};
helper_step next_helper_step(unsigned status, bool bt_verify);

// Whether a version directory lies in a torrent's save directory: dir
// begins with savedir; a savedir of "." also takes any relative dir of two
// or more characters (not "/..." and no drive letter "x:").
bool savedir_holds(const std::string& savedir, const std::string& dir);

// The pieces of a torrent that overlap the version's files, ORed into bits
// (bit_bytes zero bytes to begin with). file_piece_bits gives the pieces of
// one file by its full path, empty when the torrent cannot tell. On false
// err says why, or is empty when the torrent is merely not running yet
// (queued or in error: status bits 256 or 128).
bool collect_relevant_bits(const ctrl_version& ver, const std::string& savedir, uint32_t status, size_t bit_bytes,
                           const std::function<std::string(const std::string& path)>& file_piece_bits,
                           std::string& bits, std::string& err);

// 1 when every piece set in bits is in have, 2 when one is missing. Bytes
// beyond the end of have count as missing pieces.
int required_pieces_state(const std::vector<uint8_t>& have, const std::string& bits);
// The number of pieces set in bits, and of those also in have.
uint32_t count_pieces(const std::string& bits);
uint32_t count_present_pieces(const std::string& bits, const std::vector<uint8_t>& have);

// The box that ends a start whose torrent stopped because it cannot keep
// the version's files: the torrent's own reason (which names the file) and
// what the player can do about it.
std::string storage_failure_text(const std::string& title, const std::string& reason, const std::string& dir);

// The download question; the first of the process lacks the "more ".
std::string download_question(bool& asked_before);

// name + ".torrent", and the path savedir + "/" + that.
std::string make_torrent_filename(const ctrl_torrent& t);
std::string make_torrent_fullpath(const ctrl_torrent& t);

// A downloaded .torrent against its mirror's entry: the length written in
// decimal must equal the size text (so "0123" never passes), and the MD5
// must match ignoring the case of the digits.
bool torrent_file_intact(const std::string& data, const ctrl_torrent_mirror& mirror);

// The first record that stands in the way of fetching a torrent to path:
// one with that .torrent path, or one at another path with the same info
// hash. -1 when none does.
long find_torrent_conflict(const std::vector<bt_vars>& torrents, const std::string& path, const std::string& infohash);

// What opening a .torrent does to the list of torrents.
struct open_plan
{
    enum kind
    {
        add,    // a new record
        reopen, // the record at index, which is not running
        refuse  // err says why
    } what = add;
    size_t index = 0;
    std::string err;
};
// A record with the same info hash is re-opened when its path matches and
// it is not running; without an info hash (a .torrent the user picked) the
// record with the same path stands for it.
open_plan plan_open_torrent(const std::vector<bt_vars>& torrents, const std::string& path, const std::string& infohash);

// Gives every managed, outdated record to renew, which may remove and add
// records. After a success the scan starts again from the first record,
// since the list has changed; after a failure it goes on with the record
// after the failed one. Each record is tried at most once per scan, so a
// renewal that keeps failing (or keeps a record outdated) cannot loop.
void renew_outdated_torrents(std::vector<bt_vars>& torrents, const std::function<bool(const bt_vars&)>& renew);

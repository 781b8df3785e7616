/*
 * Turns control-file versions, file statuses and torrent records into the start's next steps,
 * without touching any window. versions_for_start lists what to make ready. combine_file_statuses
 * or torrent_version_status gives each version a status, and next_helper_step maps that status to
 * an action. For an open torrent, collect_relevant_bits ORs together the piece bits of a version's
 * files, and required_pieces_state and the two counters compare them with the pieces held. The
 * torrent-record helpers decide whether a .torrent clashes with the list, and
 * renew_outdated_torrents drives a callback over it; callbacks stand for all torrent access.
 */
#include "acquire/autodownload_rules.h"

#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "support/numstr.h"
#include "support/qorm.h"

#include <algorithm>
#include <set>
#include <utility>

namespace
{
// The status code bits the rules look at.
const uint32_t STILL_DOWNLOADING = 32;
const uint32_t FINISHED = 16;
const uint32_t IN_ERROR = 128;
// QUEUED and IN_ERROR are read only by collect_relevant_bits, to tell a torrent that is not
// running yet from one whose bits failed.
const uint32_t QUEUED = 256;

// Each pass clears the lowest set bit, so the loop runs once per set bit; e.g. 0b1011 becomes
// 0b1010, then 0b1000, then 0, giving 3.
unsigned bit_count(uint8_t byte)
{
    unsigned n = 0;
    for (; byte; byte &= static_cast<uint8_t>(byte - 1))
        ++n;
    return n;
}
} // namespace

// The returned pointers point into ctrl and at disc_version, so the list is usable only while
// those live; a null disc or game version just leaves its part out.
std::vector<start_version> versions_for_start(const ctrl_main& ctrl, const ctrl_version* disc_version,
                                              const cfg_gamever* game_version)
{
    std::vector<start_version> out;
    if (disc_version)
        out.push_back({disc_version, "Video/Audio"});
    if (game_version)
    {
        for (const ctrl_gamegroup& group : ctrl.gamegroups)
        {
            for (const ctrl_version& version : group.games)
            {
                // Every version with a matching name is added, across all groups, so one driver
                // can bring in several versions.
                if (qorm::str_case_eq(version.name, game_version->driver))
                    out.push_back({&version, "Game Support"});
            }
        }
    }
    for (const ctrl_version& version : ctrl.sections)
        out.push_back({&version, "General Support"});
    return out;
}

// status is overwritten for each file, so the last file looked at decides. E.g. ready, unverified,
// ready ends the loop at ready, which the test below turns into unverified; ready, missing,
// unverified stops at missing.
unsigned combine_file_statuses(const ctrl_version& ver, bool bt_verify,
                               const std::function<unsigned(const ctrl_file&)>& status_of)
{
    unsigned status = STATUS_READY;
    bool any_unverified = false;
    for (const ctrl_file& file : ver.files)
    {
        // With bt_verify set, status_of is never called.
        status = bt_verify ? static_cast<unsigned>(STATUS_UNVERIFIED) : status_of(file);
        if (status == STATUS_UNVERIFIED)
            any_unverified = true;
        else if (status != STATUS_READY)
            break;
    }
    if (status == STATUS_READY && any_unverified)
        status = STATUS_UNVERIFIED;
    return status;
}

unsigned version_files_status(const ctrl_version& ver, bool bt_verify)
{
    // The directory is worked out once; the lambda captures it by reference and is only used
    // during this call, while dir still lives.
    const std::string dir = version_directory(ver);
    return combine_file_statuses(ver, bt_verify,
                                 [&dir](const ctrl_file& file) { return get_status_one_file(dir, file); });
}

unsigned torrent_version_status(uint32_t status, const std::function<int()>& check_pieces)
{
    if (status & STILL_DOWNLOADING)
    {
        switch (check_pieces())
        {
        case 1:
            return STATUS_READY;
        case 2:
            return STATUS_DOWNLOADING;
        default:
            return STATUS_ERROR;
        }
    }
    // A code lacking both bits, e.g. 256, counts as downloading without calling check_pieces; a
    // code with both, e.g. 48, takes the downloading branch above.
    if (!(status & FINISHED))
        return STATUS_DOWNLOADING;
    // A finished torrent holds all it carries, but the version may name a
    // file it does not carry (the reason is shown): that file will never
    // come, and the game must not start without it.
    return check_pieces() == 0 ? STATUS_ERROR : STATUS_READY;
}

// Only presence and size are checked through get_presence_one_file; any status other than ready is
// kept as that file's entry.
std::vector<misplaced_file> files_out_of_place(const ctrl_version& ver)
{
    std::vector<misplaced_file> out;
    const std::string dir = version_directory(ver);
    for (const ctrl_file& file : ver.files)
    {
        const unsigned status = get_presence_one_file(dir, file);
        if (status != STATUS_READY)
            out.push_back({dir + "/" + file.name, status});
    }
    return out;
}

// An unverified version goes to the torrent rather than to MD5 hashing when bt_verify is set; any
// status not listed, STATUS_ERROR among them, gives fail.
helper_step next_helper_step(unsigned status, bool bt_verify)
{
    switch (status)
    {
    case STATUS_READY:
        return helper_step::ready;
    case STATUS_UNVERIFIED:
        return bt_verify ? helper_step::download : helper_step::verify;
    case STATUS_MISSING:
    case STATUS_WRONG_SIZE:
    case STATUS_MD5_MISMATCH:
        return helper_step::download;
    case STATUS_DOWNLOADING:
        return helper_step::wait;
    default:
        return helper_step::fail;
    }
}

bool savedir_holds(const std::string& savedir, const std::string& dir)
{
    if (dir.compare(0, savedir.size(), savedir) == 0)
        return true;
    // For savedir ".": "roms/x" passes, "/roms" fails on the slash and "C:/roms" on the colon; an
    // empty savedir passes the prefix test above for any dir.
    return savedir == "." && dir.size() >= 2 && dir[0] != '/' && dir[1] != ':';
}

bool collect_relevant_bits(const ctrl_version& ver, const std::string& savedir, uint32_t status, size_t bit_bytes,
                           const std::function<std::string(const std::string& path)>& file_piece_bits,
                           std::string& bits, std::string& err)
{
    err.clear();
    // bits is sized and cleared before any test, so even a false return leaves bit_bytes zero
    // bytes in it; a version without files returns true with every bit clear.
    bits.assign(bit_bytes, '\0');
    const std::string dir = version_directory(ver);
    for (const ctrl_file& file : ver.files)
    {
        if (!savedir_holds(savedir, dir))
        {
            err = "Version path does not begin with torrent's savedir as it ought to.\nSavedir is " + savedir +
                  ", and version path is " + dir;
            return false;
        }
        const std::string path = dir + "/" + file.name;
        const std::string file_bits = file_piece_bits(path);
        if (file_bits.empty())
        {
            // A torrent that has not started cannot say yet; that is no error.
            if (!(status & (QUEUED | IN_ERROR)))
                err = "get_relevant_file_bits() error: bits could not be obtained for file " + path +
                      " and torrent's already started";
            return false;
        }
        // Only the shorter length is merged, so file bits beyond bit_bytes are dropped; e.g. 0x01
        // | 0x06 gives 0x07.
        for (size_t i = 0; i < bits.size() && i < file_bits.size(); ++i)
            bits[i] = static_cast<char>(bits[i] | file_bits[i]);
    }
    return true;
}

// Every wanted bit must also be held; e.g. want 0x0C with got 0x08 gives 0x08 != 0x0C, so 2. Empty
// bits give 1.
int required_pieces_state(const std::vector<uint8_t>& have, const std::string& bits)
{
    for (size_t i = 0; i < bits.size(); ++i)
    {
        const uint8_t want = static_cast<uint8_t>(bits[i]);
        const uint8_t got = i < have.size() ? have[i] : 0;
        if ((got & want) != want)
            return 2;
    }
    return 1;
}

uint32_t count_pieces(const std::string& bits)
{
    uint32_t n = 0;
    for (char c : bits)
        n += bit_count(static_cast<uint8_t>(c));
    return n;
}

uint32_t count_present_pieces(const std::string& bits, const std::vector<uint8_t>& have)
{
    uint32_t n = 0;
    // Bytes of bits past the end of have add nothing; e.g. bits 0x0F with have 0x05 counts 2.
    for (size_t i = 0; i < bits.size() && i < have.size(); ++i)
        n += bit_count(static_cast<uint8_t>(bits[i]) & have[i]);
    return n;
}

std::string storage_failure_text(const std::string& title, const std::string& reason, const std::string& dir)
{
    return "The " + title + " files cannot be saved:\n" + reason + "\n\nMake sure that the folder " + dir +
           " can be written and that its disk has room for the files, then press Start again.";
}

std::string download_question(bool& asked_before)
{
    std::string text = "OMBRIX will now try to get ";
    if (asked_before)
        text += "more ";
    // The flag is set on every call, so with the same flag only the first question leaves out
    // "more ".
    asked_before = true;
    return text + "required files from the internet.";
}

std::string make_torrent_filename(const ctrl_torrent& t)
{
    return t.name + ".torrent";
}

std::string make_torrent_fullpath(const ctrl_torrent& t)
{
    return t.savedir + "/" + make_torrent_filename(t);
}

bool torrent_file_intact(const std::string& data, const ctrl_torrent_mirror& mirror)
{
    // Both digests are uppercased, whatever case compute_md5 returns.
    return numstr::ToStr(static_cast<uint64_t>(data.size())) == mirror.size &&
           qorm::str_toupper(qorm::compute_md5(data.data(), data.size())) == qorm::str_toupper(mirror.md5);
}

long find_torrent_conflict(const std::vector<bt_vars>& torrents, const std::string& path, const std::string& infohash)
{
    // The first index where either the path or the info hash matches wins; the index is cast to
    // long so that -1 can mean none.
    for (size_t i = 0; i < torrents.size(); ++i)
    {
        if (torrents[i].filename == path || torrents[i].infohash == infohash)
            return static_cast<long>(i);
    }
    return -1;
}

open_plan plan_open_torrent(const std::vector<bt_vars>& torrents, const std::string& path, const std::string& infohash)
{
    // Without a match the default plan, add with index 0, is returned.
    open_plan plan;
    for (size_t i = 0; i < torrents.size(); ++i)
    {
        const bt_vars& bt = torrents[i];
        // An empty info hash is not known yet; it matches no record's.
        const bool same = infohash.empty() ? bt.filename == path : bt.infohash == infohash;
        if (!same)
            continue;
        // Only the first matching record decides; a running one is refused even when its path is
        // the same.
        if (bt.active)
        {
            plan.what = open_plan::refuse;
            plan.err = "Torrent is already running, this should never happen!";
        }
        else if (bt.filename != path)
        {
            plan.what = open_plan::refuse;
            plan.err = "A torrent with the same info hash, but different file path, needs to be removed first.";
        }
        else
        {
            plan.what = open_plan::reopen;
            plan.index = i;
        }
        return plan;
    }
    return plan;
}

void renew_outdated_torrents(std::vector<bt_vars>& torrents, const std::function<bool(const bt_vars&)>& renew)
{
    using identity = std::pair<std::string, std::string>;
    auto id_of = [](const bt_vars& bt) { return identity(bt.filename, bt.infohash); };
    std::set<identity> tried;
    size_t i = 0;
    while (i < torrents.size())
    {
        // Kept as a copy because renew may add and remove records, which can move or free the
        // vector's elements.
        const bt_vars record = torrents[i];
        // insert fails for a filename and info hash pair already tried, and the set lives for the
        // whole call, so each pair is offered to renew once even across restarts from 0.
        if (!record.managed || !record.outdated || !tried.insert(id_of(record)).second)
        {
            ++i;
            continue;
        }
        if (renew(record))
        {
            // Positions may have shifted, so the scan starts over; pairs already tried are skipped
            // by the set, which lets the loop end.
            i = 0;
            continue;
        }
        // The attempt may have removed records, this one among them: go on
        // after it where it still is, else where it was.
        auto it = std::find_if(torrents.begin(), torrents.end(),
                               [&](const bt_vars& bt) { return id_of(bt) == id_of(record); });
        // E.g. a failure at 3 whose record now sits at 2 goes on at 3; if it is gone and the list
        // shrank to 2, i becomes 2 and the loop ends.
        i = it != torrents.end() ? static_cast<size_t>(it - torrents.begin()) + 1 : std::min(i, torrents.size());
    }
}

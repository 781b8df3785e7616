/*
 * Drives a torrent group from the option model and the control file. apply_cur_vars corrects the
 * options and sets the rate limits, and calls init only when the port setting changed or nothing
 * is listening; init listens and reopens every record marked active. pump_tick steps the group
 * through engine_pump, then reports blocks that cannot be written. refresh_records copies each
 * running torrent's totals into its record and its statistics into m_stats. It runs before each
 * step that tears torrents down, so the totals outlive them, and close_to_recheck edits the resume
 * file only after the close.
 */
#include "transfer/transfer_core.h"

#include "bt/metafile.h"
#include "bt/resume_file.h"
#include "storedfiles/control_file.h"
#include "support/qor_io.h"
#include "support/qor_timer.h"
#include "transfer/completed_files.h"
#include "transfer/xfer_rules.h"
#include "update/version.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace
{
// Takes the pieces set in forget out of a resume file, so the torrent
// hashes them at its next opening. A resume file that cannot be read costs
// nothing (every piece is hashed then); one that cannot be written back is
// removed, for the same reason.
void forget_resume_pieces(const std::string& path, uint32_t file_count, const std::vector<uint8_t>& forget)
{
    // resume_file_read is given forget.size() as the piece count it expects; bits is then matched
    // against forget byte by byte.
    std::vector<int64_t> mtimes;
    std::vector<uint8_t> bits;
    qor_io* io = qor_open(path.c_str(), OPEN_READ);
    if (!io)
        return;
    const bool read = resume_file_read(io, file_count, forget.size(), mtimes, bits);
    // The reading handle is closed whatever the outcome, before the file is written again by its
    // path.
    qor_close(io);
    if (!read)
        return;
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<uint8_t>(bits[i] & ~forget[i]);
    if (!resume_file_write(path, mtimes, bits))
        std::remove(path.c_str());
}

const torrent_stats& zero_stats()
{
    // Built once on first use and returned by reference, so stats_of can hand out a reference for
    // records that are not running.
    static const torrent_stats zero = []
    {
        torrent_stats s;
        s.upload_slots = 0;
        s.max_peers = 0;
        s.eta = 0;
        s.leech_resistance = false;
        return s;
    }();
    return zero;
}
} // namespace

transfer_core::transfer_core(the_vars& vars, const ctrl_main& ctrl, host& events)
    : m_vars(vars), m_ctrl(ctrl), m_host(events)
{
}

transfer_core::~transfer_core()
{
    shutdown();
}

bool transfer_core::apply_cur_vars()
{
    // Switching off keeps the totals first, because m_group.shutdown destroys the torrents that
    // hold them. The ports go back to -1 and m_listening to false, so the next enabled apply
    // always reaches init.
    if (!m_vars.use_torrent.get_enabled())
    {
        refresh_records();
        m_host.transfers_switched_off();
        m_cur_listen_port = -1;
        m_applied_port = -1;
        m_listening = false;
        m_group.shutdown();
        m_stats.clear();
        return false;
    }
    // Each message from correct_transfer_options goes to the error box; the corrected values are
    // then used for the limits below.
    for (const std::string& message : correct_transfer_options(m_vars))
        m_host.report_error(message);
    m_group.set_ul_limit(static_cast<uint32_t>(m_vars.ul_bytes_per_s));
    m_group.set_dl_limit(static_cast<uint32_t>(m_vars.dl_bytes_per_s));
    // A port that could not be bound is tried again at each apply (the
    // program holding it may have ended), and the player hears the outcome.
    if (!m_listening)
        m_reported = false;
    // With port 6881 bound and applied again, init is skipped and the running torrents are left
    // open.
    if (m_vars.bt_listen_port != m_applied_port || !m_listening)
        init();
    return set_temp_globals();
}

void transfer_core::init()
{
    if (!m_vars.use_torrent.get_enabled())
        return;
    // Listening again closes every torrent: their totals are kept first.
    refresh_records();
    // m_applied_port records the port even when binding fails, so only a changed setting or the
    // retry rule above calls init again.
    const int port = m_vars.bt_listen_port;
    m_listening =
        m_group.initialize(static_cast<unsigned>(port), m_listen_address.empty() ? nullptr : m_listen_address.c_str());
    m_applied_port = port;
    m_stats.clear();
    if (m_listening)
    {
        m_cur_listen_port = port;
        m_reported = false;
    }
    else
    {
        m_cur_listen_port = -1;
        // init calls that fail repeatedly on the same port stay silent, and a different failing
        // port is reported. apply_cur_vars clears m_reported beforehand, so each failing apply
        // reports.
        if (!m_reported || m_reported_port != port)
        {
            m_reported = true;
            m_reported_port = port;
            m_host.report_error("Could not listen on port " + std::to_string(port) +
                                ".\nThis means that you may not be able to auto-download OMBRIX updates via the "
                                "BitTorrent protocol.\nYou can change the listen port in the Preferences.");
        }
    }
    // Without a listening port the torrents still reach their peers
    // through outgoing connections.
    for (bt_vars& bt : m_vars.torrents)
    {
        // Only records already marked active are reopened. A failed open leaves bt.active false,
        // and its err is dropped here.
        if (!bt.active)
            continue;
        std::string err;
        open_torrent_file(bt, err);
    }
    // The pump starts even when nothing could be opened or bound.
    m_host.start_pump();
}

bool transfer_core::pump_tick()
{
    // The verdict is taken before the torrent count is checked, so it arrives even with no
    // torrents open.
    m_host.take_port_test_verdict(m_vars.firewall_test_failed);

    if (m_group.get_torrent_count() == 0)
        return false;
    std::string err;
    const bool stepped = m_pump.tick(
        [&]
        {
            // Without a listening port every step reports that much, yet the
            // torrents were stepped; only busy tells whether to go on.
            bool busy = false;
            if (!m_group.update(busy, err) && m_listening)
                return engine_pump::STOP;
            return busy ? engine_pump::BUSY : engine_pump::QUIET;
        },
        [&](uint32_t ms) { return m_group.wait_for_sockets(static_cast<int>(ms)); });
    // Write errors are looked at only after a tick that really stepped the engine.
    if (!stepped)
        return false;
    report_write_errors();
    return true;
}

// Only the torrents that failed to write are looked at: a library of games
// seeding at rest costs no walk over its records after every step.
void transfer_core::report_write_errors()
{
    const std::vector<const qor_torrent*>& failing = m_group.get_write_failing();
    if (failing.empty() && m_write_reported.empty())
        return;
    std::set<std::string> still;
    for (const qor_torrent* t : failing)
    {
        const std::string& hash = t->get_info_hash();
        still.insert(hash);
        // Once per spell: the box is modal, and the ticks behind it go on.
        if (m_write_reported.insert(hash).second)
            m_host.report_error("The downloaded files cannot be written:\n" + t->write_error() +
                                "\nThe download goes on by itself once there is room on the disk.");
    }
    m_write_reported.swap(still);
}

bool transfer_core::open_torrent_file(bt_vars& bt, std::string& err)
{
    err = "(no error)";
    bt.outdated = false;
    // Both flags are cleared first, so every failing return below leaves the record not running.
    bt.active = false;
    if (bt.managed)
    {
        // A managed record starts only if the control file still lists its info hash with the same
        // save directory.
        const ctrl_torrent* known = control_find_torrent(m_ctrl, bt.infohash);
        if (!known || known->savedir != bt.savedir)
        {
            bt.outdated = true;
            err = "Managed torrent " + bt.filename +
                  (known ? " seems to have changed directories and will not be started."
                         : " appears to be outdated and will not be started.");
            return false;
        }
    }
    std::string content;
    if (!read_whole_file(bt.filename, content, MAX_TORRENT_FILE_BYTES))
    {
        // Only a managed record whose file cannot be read is marked outdated.
        bt.outdated = bt.managed;
        err = "File " + bt.filename + " could not be opened.";
        return false;
    }
    std::string infohash;
    std::string open_err;
    if (!m_group.open(content.data(), static_cast<unsigned>(content.size()), bt.savedir, get_peer_id_prefix(),
                      get_user_agent(), infohash, open_err))
    {
        err = "File " + bt.filename + " was opened but is either invalid or was already open.";
        // The reader's own words say what is wrong with an invalid one.
        if (open_err != "(no open error)")
            err += "\n" + open_err;
        return false;
    }
    // The group has already opened a torrent whose hash differs from the recorded one, so it is
    // force-closed before the failure is returned.
    if (!bt.infohash.empty() && bt.infohash != infohash)
    {
        std::string close_err;
        m_group.force_close(infohash, close_err);
        err = ".torrent Info Hash was invalid";
        return false;
    }
    // A new record adopts the hash and starts its totals at zero; a known one hands its saved
    // totals to the group so the counts continue from them.
    if (bt.infohash.empty())
    {
        bt.infohash = infohash;
        bt.ul_bytes = 0;
        bt.dl_bytes = 0;
    }
    else
    {
        m_group.set_stats(infohash, bt.ul_bytes, bt.dl_bytes);
    }
    // The record is not running yet, so set_temp_globals would pass it by.
    m_group.set_piece_priority_strategy(strategy_of(m_vars), infohash);
    m_group.set_completed_filenames(create_completed_list(), infohash);

    // The port test runs only while listening, with both options on, and on the port the group
    // really holds.
    if (!m_host.port_test_started() && m_listening && m_vars.firewall_test.get_enabled() &&
        m_vars.use_torrent.get_enabled())
        m_host.start_port_test(m_group.get_listen_port(), m_vars.firewall_test_failed);
    bt.active = true;
    return true;
}

bool transfer_core::close_torrent_file(bt_vars& bt, std::string& err)
{
    // capture_totals reads from the open torrent, so it must come before force_close. On a failed
    // close the record stays active and keeps its m_stats entry.
    capture_totals(bt);
    bool ok = m_group.force_close(bt.infohash, err);
    if (ok)
    {
        bt.active = false;
        m_stats.erase(bt.infohash);
    }
    return ok;
}

bool transfer_core::close_to_recheck(bt_vars& bt, const std::vector<std::string>& paths, std::string& err)
{
    // A record that is not running or has no torrent in the group is simply closed, and its resume
    // file is left alone.
    const qor_torrent* t = bt.active ? m_group.find_torrent(bt.infohash) : nullptr;
    if (!t)
        return close_torrent_file(bt, err);
    std::vector<uint8_t> forget(t->get_have_bits().size(), 0);
    // Each file's piece bits are OR'ed in. If file a marks pieces 1 and 2 and file b marks 2 and
    // 3, forget marks 1, 2 and 3.
    for (const std::string& path : paths)
    {
        const std::string bits = m_group.get_file_piece_bits(path, bt.infohash);
        for (size_t i = 0; i < forget.size() && i < bits.size(); ++i)
            forget[i] |= static_cast<uint8_t>(bits[i]);
    }
    std::list<filestatus> files;
    m_group.get_file_percentages(t->get_have_bits().data(), files, bt.infohash);
    // The file count comes from the torrent before the close destroys it; the resume file is read
    // with it.
    const uint32_t file_count = static_cast<uint32_t>(files.size());
    if (!close_torrent_file(bt, err))
        return false;
    forget_resume_pieces(resume_file_path(bt.savedir, bt.infohash), file_count, forget);
    return true;
}

bool transfer_core::update_stats(const bt_vars& bt, torrent_stats& stats)
{
    if (!m_group.get_torrent_stats(stats, bt.infohash))
        return false;
    // Statistics of a record not marked active are returned but not kept. The kept copy drops its
    // peers.
    if (bt.active)
    {
        torrent_stats& kept = m_stats[bt.infohash];
        kept = stats;
        kept.peers.clear();
    }
    return true;
}

std::string transfer_core::get_file_piece_bits(const std::string& filename, const bt_vars& bt) const
{
    return m_group.get_file_piece_bits(filename, bt.infohash);
}

bool transfer_core::set_temp_globals()
{
    const piece_priority_strategy strategy = strategy_of(m_vars);
    bool result = false;
    // The result is that of the last active record's call: false when none is active, or when the
    // last one fails even though earlier ones succeeded.
    for (const bt_vars& bt : m_vars.torrents)
    {
        if (bt.active)
            result = m_group.set_piece_priority_strategy(strategy, bt.infohash);
    }
    return result;
}

bool transfer_core::set_piece_priority_strategy(piece_priority_strategy strategy, const std::string& infohash)
{
    return m_group.set_piece_priority_strategy(strategy, infohash);
}

bool transfer_core::set_relevant_bits(const std::string& bits, const std::string& infohash)
{
    return m_group.set_relevant_bits(bits, infohash);
}

void transfer_core::capture_totals(bt_vars& bt)
{
    torrent_stats stats;
    // The record's totals stay as they were when it is not active or its statistics cannot be had.
    if (bt.active && m_group.get_torrent_stats(stats, bt.infohash))
    {
        bt.dl_bytes = stats.downloaded;
        bt.ul_bytes = stats.uploaded;
    }
}

void transfer_core::refresh_records(const std::function<void(size_t, const torrent_stats&)>& show)
{
    // m_stats is rebuilt from nothing, so entries of torrents closed since the last refresh
    // disappear. show sees each statistics set before its peers are cleared.
    std::map<std::string, torrent_stats> fresh;
    for (size_t i = 0; i < m_vars.torrents.size(); ++i)
    {
        bt_vars& bt = m_vars.torrents[i];
        torrent_stats stats;
        if (!bt.active || !m_group.get_torrent_stats(stats, bt.infohash))
            continue;
        bt.dl_bytes = stats.downloaded;
        bt.ul_bytes = stats.uploaded;
        if (show)
            show(i, stats);
        stats.peers.clear(); // valid only until the next call into the group
        fresh[bt.infohash] = std::move(stats);
    }
    m_stats.swap(fresh);
}

const torrent_stats& transfer_core::stats_of(const bt_vars& bt) const
{
    // A record gets zero statistics when it is not active or has not been refreshed since it
    // opened.
    if (!bt.active)
        return zero_stats();
    auto it = m_stats.find(bt.infohash);
    return it == m_stats.end() ? zero_stats() : it->second;
}

std::list<filelist> transfer_core::create_completed_list() const
{
    return completed_list(m_vars.completed, m_ctrl);
}

void transfer_core::update_completed_file_info()
{
    if (!m_vars.use_torrent.get_enabled())
        return;
    // The totals are refreshed first so they are current when the model is saved.
    refresh_records();
    std::vector<bt_completed> records;
    std::set<std::string> running_files;
    for (const bt_vars& bt : m_vars.torrents)
    {
        if (!bt.active)
            continue;
        std::list<filelist> files;
        if (!m_group.get_completed_filenames(files, bt.infohash))
        {
            m_host.report_error(
                "UpdateCompletedFileInfo() : get_completed_filenames returned false, this should never happen");
            continue;
        }
        add_completed_records(m_ctrl, bt.managed, files, records);
        if (const qor_torrent* t = m_group.find_torrent(bt.infohash))
        {
            std::list<filestatus> all;
            t->get_file_percentages(t->get_have_bits().data(), all);
            for (const filestatus& f : all)
                running_files.insert(f.path);
        }
    }
    // Records of files that no running torrent holds (a paused torrent's)
    // are kept while they still hold, so resuming it later need not hash
    // them again.
    std::list<filelist> still_valid = completed_list(m_vars.completed, m_ctrl);
    std::set<std::string> valid_paths;
    for (const filelist& f : still_valid)
        valid_paths.insert(f.path);
    // An old record is kept only when no running torrent holds the file and completed_list still
    // accepts it. A running torrent's file gets its fresh record instead, and a file that no
    // longer holds is dropped.
    for (const bt_completed& old : m_vars.completed)
    {
        if (!running_files.count(old.filename) && valid_paths.count(old.filename))
            records.push_back(old);
    }
    m_vars.completed.swap(records);
}

bool transfer_core::begin_shutdown()
{
    // When nice_close_all does not report every torrent closed, the group is stepped for at most
    // one TICK_MS while it stays busy, then asked again.
    if (m_group.nice_close_all())
        return true;
    // The callers wait between calls without letting the pump run, so the
    // "stopped" announces advance here.
    const uint32_t start = refresh_timer();
    bool busy = false;
    std::string err;
    while (m_group.update(busy, err) && busy && get_elapsed_ms(start) < engine_pump::TICK_MS)
    {
    }
    return m_group.nice_close_all();
}

void transfer_core::shutdown()
{
    // The same reset as switching off, but without copying the totals into the model first.
    m_cur_listen_port = -1;
    m_applied_port = -1;
    m_listening = false;
    m_group.shutdown();
    m_stats.clear();
}

// The transfer controller on a real torrent group: a scripted tracker on
// loopback names a real seeder (ombrix-torrent --seed in its own process),
// and the controller's pump downloads from it. Opening, pausing, resuming,
// the option corrections and what they re-open, the managed-torrent rules,
// bad .torrent files, a port that cannot be bound, completed files passed
// back, totals across runs, and the "stopped" announces at shutdown.
#include "transfer/transfer_core.h"

#include "net/qor_server.h"
#include "options/prefs.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "support/qor_timer.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"
#include "tests/transfer/transfer_lab.h"
#include "transfer/port_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

using xferlab::pump_until;
using xferlab::tracker_count;
using xferlab::tracker_saw;

namespace
{
const uint32_t PIECE = 32768;
const unsigned DOWNLOAD_MS = 60000;

class Controller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_port_test_flags();
        vars.firewall_test.set_enabled(false);
        vars.bt_listen_port = testutil::free_loopback_port();
        data = dir.file("data");
        testutil::run_command("mkdir -p " + data);
    }

    void make_core()
    {
        core = std::make_unique<transfer_core>(vars, ctrl, host);
        core->set_listen_address("127.0.0.1");
    }

    // A torrent that a seeder on loopback serves, named by the tracker.
    xferlab::test_torrent& seeded_torrent(const std::string& name, const std::vector<size_t>& sizes)
    {
        torrents.push_back(xferlab::make_test_torrent(dir.path(), name, tracker.url(), sizes, PIECE, 3));
        xferlab::test_torrent& t = torrents.back();
        uint16_t port = testutil::free_loopback_port();
        tracker.answer_always(xferlab::answer_with_peer(port));
        seeders.push_back(
            std::make_unique<xferlab::seeder>(t.torrent_file, t.seed_dir, port, dir.file("seeder-" + name + ".log")));
        // The seeder announces once its data is verified and it listens.
        const uint32_t start = refresh_timer();
        while (!tracker_saw(tracker, "port=" + std::to_string(port)) && get_elapsed_ms(start) < 20000)
            usleep(10000);
        EXPECT_TRUE(tracker_saw(tracker, "port=" + std::to_string(port)))
            << testutil::read_file(dir.file("seeder-" + name + ".log"));
        return t;
    }

    bt_vars record_for(const xferlab::test_torrent& t, bool managed = false)
    {
        bt_vars bt;
        bt.filename = t.torrent_file;
        bt.savedir = data;
        bt.managed = managed;
        bt.active = true;
        return bt;
    }

    bool complete(const bt_vars& bt)
    {
        torrent_stats s;
        // Finished or seeding (the seeder leaves once we are complete).
        bool done = core->update_stats(bt, s) && s.bytes_left == 0 && (s.status & 0x10);
        if (getenv("XFER_DEBUG"))
        {
            static uint32_t last = 0;
            if (get_elapsed_ms(last) > 2000)
            {
                last = refresh_timer();
                std::list<std::string> log;
                core->group().get_connect_log(log, bt.infohash);
                fprintf(stderr, "status %d '%s' left %llu peers %zu\n", s.status, s.status_text.c_str(),
                        (unsigned long long)s.bytes_left, s.peers.size());
                for (auto& l : log)
                    fprintf(stderr, "  %s\n", l.c_str());
            }
        }
        return done;
    }

    std::string downloaded(const xferlab::test_torrent& t, size_t file = 0)
    {
        return testutil::read_file(data + "/" + t.name + "/" + t.files[file].path);
    }

    // Closes the way the loader's exit does: until every torrent has told
    // its tracker, at most 29 seconds.
    bool close_all()
    {
        const uint32_t start = refresh_timer();
        while (!core->begin_shutdown())
        {
            if (get_elapsed_ms(start) > 29000)
                return false;
            make_delay(50);
        }
        core->shutdown();
        return true;
    }

    testutil::scratch_dir dir;
    std::string data;
    btfixture::scripted_tracker tracker;
    std::vector<xferlab::test_torrent> torrents;
    std::vector<std::unique_ptr<xferlab::seeder>> seeders;
    the_vars vars;
    ctrl_main ctrl;
    xferlab::recording_host host;
    std::unique_ptr<transfer_core> core;
};

} // namespace

TEST_F(Controller, DownloadsPausesAndResumesKeepingTheTotals)
{
    auto& t = seeded_torrent("game", {100000, 70000});
    vars.torrents.push_back(record_for(t));
    make_core();
    EXPECT_TRUE(core->apply_cur_vars());
    bt_vars& bt = vars.torrents[0];
    ASSERT_TRUE(bt.active);
    EXPECT_EQ(bt.infohash, t.infohash); // learnt at the first opening
    EXPECT_EQ(host.pump_starts, 1);
    EXPECT_TRUE(host.errors.empty());

    ASSERT_TRUE(pump_until(
        *core, [&] { return complete(bt); }, DOWNLOAD_MS));
    EXPECT_EQ(downloaded(t, 0), t.files[0].data);
    EXPECT_EQ(downloaded(t, 1), t.files[1].data);

    // Pause: closed at once, the totals kept in the record.
    std::string err;
    ASSERT_TRUE(core->close_torrent_file(bt, err)) << err;
    EXPECT_FALSE(bt.active);
    EXPECT_EQ(bt.dl_bytes, 170000u);
    EXPECT_EQ(core->group().get_torrent_count(), 0u);
    EXPECT_EQ(core->stats_of(bt).downloaded, 0u); // a stopped record shows zeros
    EXPECT_TRUE(tracker_saw(tracker, "event=stopped"));

    // Resume: the totals go on from where they were.
    ASSERT_TRUE(core->open_torrent_file(bt, err)) << err;
    EXPECT_TRUE(bt.active);
    torrent_stats s;
    ASSERT_TRUE(core->update_stats(bt, s));
    EXPECT_EQ(s.downloaded, 170000u);
    core->refresh_records();
    EXPECT_EQ(core->stats_of(bt).downloaded, 170000u);
}

TEST_F(Controller, OpeningFailuresSayWhyAndLoseNoRecord)
{
    auto t = xferlab::make_test_torrent(dir.path(), "one", tracker.url(), {5000}, PIECE, 1);
    testutil::write_file(dir.file("junk.torrent"), "this is not bencode");
    testutil::run_command("mkdir -p " + dir.file("unreadable.torrent"));
    // The control file lists the torrent, saved under data.
    ctrl_torrentgroup group;
    ctrl_torrent known;
    known.name = "one";
    known.savedir = data;
    known.infohash = t.infohash;
    group.torrents.push_back(known);
    ctrl.torrentgroups.push_back(group);
    make_core();
    core->apply_cur_vars();

    struct open_case
    {
        std::string filename;
        bool managed;
        std::string infohash;
        std::string savedir;
        std::string want_err;
        bool want_outdated;
    };
    const std::string missing = dir.file("missing.torrent");
    const std::string junk = dir.file("junk.torrent");
    const std::string unreadable = dir.file("unreadable.torrent");
    const open_case cases[] = {
        {missing, false, "", data, "File " + missing + " could not be opened.", false},
        {missing, true, t.infohash, data, "File " + missing + " could not be opened.", true},
        {unreadable, false, "", data, "File " + unreadable + " could not be opened.", false},
        {junk, false, "", data,
         "File " + junk +
             " was opened but is either invalid or was already open.\nMetafile is apparently not in bencode format.",
         false},
        // The record says the file had another info hash.
        {t.torrent_file, false, std::string(20, 'x'), data, ".torrent Info Hash was invalid", false},
        // Managed, but the control file no longer lists it, or moved it.
        {t.torrent_file, true, std::string(20, 'y'), data,
         "Managed torrent " + t.torrent_file + " appears to be outdated and will not be started.", true},
        {t.torrent_file, true, t.infohash, dir.file("elsewhere"),
         "Managed torrent " + t.torrent_file + " seems to have changed directories and will not be started.", true},
    };
    for (const auto& c : cases)
    {
        bt_vars bt;
        bt.filename = c.filename;
        bt.savedir = c.savedir;
        bt.managed = c.managed;
        bt.infohash = c.infohash;
        bt.active = true;
        bt.dl_bytes = 7;
        vars.torrents.push_back(bt);
        std::string err;
        EXPECT_FALSE(core->open_torrent_file(vars.torrents.back(), err)) << c.want_err;
        EXPECT_EQ(err, c.want_err);
        EXPECT_FALSE(vars.torrents.back().active);
        EXPECT_EQ(vars.torrents.back().outdated, c.want_outdated) << c.want_err;
        EXPECT_EQ(vars.torrents.back().dl_bytes, 7u);
        EXPECT_EQ(vars.torrents.back().infohash, c.infohash);
    }
    EXPECT_EQ(core->group().get_torrent_count(), 0u); // the refused one was closed again
    EXPECT_EQ(vars.torrents.size(), std::size(cases));

    // An unmanaged record starts whatever the control file says, a managed
    // one where the control file has it; the same torrent twice is refused.
    bt_vars unmanaged = record_for(t, false);
    unmanaged.savedir = dir.file("elsewhere");
    std::string err;
    EXPECT_TRUE(core->open_torrent_file(unmanaged, err)) << err;
    std::string close_err;
    ASSERT_TRUE(core->close_torrent_file(unmanaged, close_err)) << close_err;
    bt_vars managed = record_for(t, true);
    managed.infohash = t.infohash;
    EXPECT_TRUE(core->open_torrent_file(managed, err)) << err;
    EXPECT_FALSE(managed.outdated);
    bt_vars twice = record_for(t, false);
    EXPECT_FALSE(core->open_torrent_file(twice, err));
    EXPECT_EQ(err, "File " + t.torrent_file + " was opened but is either invalid or was already open.");
    EXPECT_EQ(core->group().get_torrent_count(), 1u);
}

TEST_F(Controller, OnlyAPortChangeOpensTheTorrentsAgain)
{
    auto t1 = xferlab::make_test_torrent(dir.path(), "a", tracker.url(), {4000}, PIECE, 1);
    auto t2 = xferlab::make_test_torrent(dir.path(), "b", tracker.url(), {4000}, PIECE, 2);
    tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers0:e"));
    vars.torrents.push_back(record_for(t1));
    vars.torrents.push_back(record_for(t2));
    vars.torrents.push_back(record_for(t2));
    vars.torrents.back().active = false; // a paused record stays paused
    make_core();
    core->apply_cur_vars();
    ASSERT_EQ(core->group().get_torrent_count(), 2u);
    ASSERT_TRUE(pump_until(
        *core, [&] { return tracker_count(tracker, "event=started") == 2; }, 10000));
    const qor_torrent* before = core->group().find_torrent(t1.infohash);

    // New limits and piece priority: applied to the running torrents in place.
    vars.ul_bytes_per_s = 500;
    vars.dl_bytes_per_s = 4096;
    vars.piece_pri_idx.set_index(1);
    EXPECT_TRUE(core->apply_cur_vars());
    EXPECT_EQ(host.errors, std::vector<std::string>{"Upload max cannot be below 1.0 KiB/s"});
    EXPECT_EQ(vars.ul_bytes_per_s, 1024);
    EXPECT_EQ(core->group().find_torrent(t1.infohash), before);
    torrent_stats s;
    ASSERT_TRUE(core->update_stats(vars.torrents[0], s));
    EXPECT_EQ(s.strategy, PRIORITY_REQUIRED_FIRST);
    pump_until(
        *core, [] { return false; }, 300);
    EXPECT_EQ(tracker_count(tracker, "event=started"), 2u);

    // A new port: listening again re-opens every running torrent.
    vars.bt_listen_port = testutil::free_loopback_port();
    core->apply_cur_vars();
    EXPECT_EQ(core->cur_listen_port(), vars.bt_listen_port);
    EXPECT_EQ(core->group().get_listen_port(), static_cast<unsigned>(vars.bt_listen_port));
    EXPECT_EQ(core->group().get_torrent_count(), 2u);
    EXPECT_FALSE(vars.torrents[2].active);
    EXPECT_TRUE(pump_until(
        *core, [&] { return tracker_count(tracker, "event=started") == 4; }, 10000));
    ASSERT_TRUE(core->update_stats(vars.torrents[0], s));
    EXPECT_EQ(s.strategy, PRIORITY_REQUIRED_FIRST); // also for the torrents opened again
    EXPECT_EQ(host.pump_starts, 2);

    // Back to no limits (0: the automatic upload limit, no download limit):
    // no message, nothing re-opened.
    before = core->group().find_torrent(t1.infohash);
    vars.ul_bytes_per_s = 0;
    vars.dl_bytes_per_s = 0;
    core->apply_cur_vars();
    EXPECT_EQ(vars.ul_bytes_per_s, 0);
    EXPECT_EQ(vars.dl_bytes_per_s, 0);
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(core->group().find_torrent(t1.infohash), before);
    EXPECT_EQ(host.pump_starts, 2);
    pump_until(
        *core, [] { return false; }, 300);
    EXPECT_EQ(tracker_count(tracker, "event=started"), 4u);
}

TEST_F(Controller, OutOfRangePortFallsBackToTheDefaultRange)
{
    vars.bt_listen_port = 70000;
    make_core();
    core->apply_cur_vars();
    EXPECT_EQ(host.errors,
              std::vector<std::string>{"Requested port (70000) is out of range.\nResetting to default port range."});
    EXPECT_EQ(vars.bt_listen_port, 0);
    ASSERT_TRUE(core->listening()) << "no free port in 6881-6889";
    EXPECT_GE(core->group().get_listen_port(), 6881u);
    EXPECT_LE(core->group().get_listen_port(), 6889u);
    EXPECT_EQ(core->cur_listen_port(), 0);
}

TEST_F(Controller, APortThatCannotBeBoundIsReportedOnceAndTheTorrentsStillDownload)
{
    qor_server busy; // another program holds the port
    ASSERT_TRUE(busy.initialize(0, "127.0.0.1"));
    auto& t = seeded_torrent("c", {60000});
    vars.bt_listen_port = static_cast<int>(busy.get_port());
    vars.torrents.push_back(record_for(t));
    make_core();
    core->apply_cur_vars();
    const std::string message = "Could not listen on port " + std::to_string(static_cast<int>(busy.get_port())) +
                                ".\nThis means that you may not be able to auto-download OMBRIX updates via the "
                                "BitTorrent protocol.\nYou can change the listen port in the Preferences.";
    EXPECT_EQ(host.errors, std::vector<std::string>{message});
    EXPECT_FALSE(core->listening());
    EXPECT_EQ(core->cur_listen_port(), -1);
    ASSERT_TRUE(vars.torrents[0].active);
    EXPECT_EQ(core->group().get_torrent_count(), 1u);
    // Outgoing connections still work.
    ASSERT_TRUE(pump_until(
        *core, [&] { return complete(vars.torrents[0]); }, DOWNLOAD_MS));
    EXPECT_EQ(downloaded(t), t.files[0].data);

    // Listening again after a game says nothing more.
    core->init();
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_TRUE(vars.torrents[0].active);

    // Apply tries the same port again, also with only another option
    // changed, and says how it went.
    vars.ul_bytes_per_s = 4096;
    core->apply_cur_vars();
    EXPECT_EQ(host.errors, (std::vector<std::string>{message, message}));
    EXPECT_FALSE(core->listening());
    EXPECT_TRUE(vars.torrents[0].active);
    // Once the other program has let the port go, Apply listens there.
    busy.shutdown();
    core->apply_cur_vars();
    EXPECT_TRUE(core->listening());
    EXPECT_EQ(core->cur_listen_port(), vars.bt_listen_port);
    EXPECT_EQ(host.errors.size(), 2u);
    EXPECT_EQ(core->group().get_torrent_count(), 1u);

    // A later busy port is reported again.
    qor_server other;
    ASSERT_TRUE(other.initialize(0, "127.0.0.1"));
    vars.bt_listen_port = static_cast<int>(other.get_port());
    core->apply_cur_vars();
    EXPECT_EQ(host.errors.size(), 3u);
}

TEST_F(Controller, SwitchingAutoDownloadingOffStopsEverythingAndOnAgainResumes)
{
    auto t = xferlab::make_test_torrent(dir.path(), "d", tracker.url(), {4000}, PIECE, 1);
    tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers0:e"));
    vars.torrents.push_back(record_for(t));
    make_core();
    core->apply_cur_vars();
    ASSERT_EQ(core->group().get_torrent_count(), 1u);
    ASSERT_TRUE(pump_until(
        *core, [&] { return tracker_saw(tracker, "event=started"); }, 10000));

    vars.use_torrent.set_enabled(false);
    EXPECT_FALSE(core->apply_cur_vars());
    EXPECT_EQ(host.switched_off, 1);
    EXPECT_EQ(core->group().get_torrent_count(), 0u);
    EXPECT_EQ(core->cur_listen_port(), -1);
    EXPECT_TRUE(tracker_saw(tracker, "event=stopped"));
    EXPECT_TRUE(vars.torrents[0].active); // still meant to run
    core->init();                         // after a game: nothing while switched off
    EXPECT_EQ(core->group().get_torrent_count(), 0u);

    vars.use_torrent.set_enabled(true);
    core->apply_cur_vars();
    EXPECT_TRUE(core->listening());
    EXPECT_EQ(core->group().get_torrent_count(), 1u);
}

TEST_F(Controller, ThePortTestStartsOnceAtTheFirstOpening)
{
    auto t1 = xferlab::make_test_torrent(dir.path(), "e", tracker.url(), {4000}, PIECE, 1);
    auto t2 = xferlab::make_test_torrent(dir.path(), "f", tracker.url(), {4000}, PIECE, 2);
    vars.torrents.push_back(record_for(t1));
    vars.torrents.push_back(record_for(t2));
    vars.firewall_test.set_enabled(false);
    make_core();
    core->apply_cur_vars();
    EXPECT_TRUE(host.port_tests.empty()); // switched off: never

    vars.firewall_test.set_enabled(true);
    vars.firewall_test_failed = true;
    vars.bt_listen_port = testutil::free_loopback_port();
    core->apply_cur_vars(); // opens both again
    ASSERT_EQ(host.port_tests.size(), 1u);
    EXPECT_EQ(host.port_tests[0], static_cast<unsigned>(vars.bt_listen_port));
    EXPECT_TRUE(host.previously_failed_seen[0]);
    core->init();
    EXPECT_EQ(host.port_tests.size(), 1u);

    // The thread's verdict reaches the option model on the GUI thread.
    apply_port_test_answer(PORT_ANSWER_OPEN, true);
    EXPECT_TRUE(vars.firewall_test_failed);
    core->pump_tick();
    EXPECT_FALSE(vars.firewall_test_failed);
}

TEST_F(Controller, CompletedFilesArePassedBackAndATouchedFileIsHashed)
{
    auto& t = seeded_torrent("disc", {3 * PIECE, PIECE + 100});
    // The control file lists the torrent and the two files of its version.
    ctrl_torrentgroup group;
    ctrl_torrent known;
    known.name = "disc";
    known.savedir = data;
    known.infohash = t.infohash;
    group.torrents.push_back(known);
    ctrl.torrentgroups.push_back(group);
    ctrl_version ver;
    ver.rootdir = data;
    ver.dir = "disc";
    for (const auto& f : t.files)
        ver.files.push_back({f.path, qorm::compute_md5(f.data.data(), f.data.size()), std::to_string(f.data.size())});
    ctrl_disc disc;
    disc.versions.push_back(ver);
    ctrl_discgroup discs;
    discs.discs.push_back(disc);
    ctrl.discgroups.push_back(discs);

    bt_vars bt = record_for(t, true);
    bt.infohash = t.infohash;
    vars.torrents.push_back(bt);
    make_core();
    core->apply_cur_vars();
    ASSERT_TRUE(vars.torrents[0].active) << (host.errors.empty() ? "" : host.errors[0]);
    ASSERT_TRUE(pump_until(
        *core, [&] { return complete(vars.torrents[0]); }, DOWNLOAD_MS));

    core->begin_shutdown();
    core->update_completed_file_info();
    ASSERT_EQ(vars.completed.size(), 2u);
    EXPECT_EQ(vars.completed[0].md5, ver.files[0].md5);
    EXPECT_EQ(vars.completed[1].length, ver.files[1].size);
    ASSERT_TRUE(close_all());
    seeders.clear(); // only our own data from here on

    // Damage the first file without changing its size or time, and drop the
    // resume file: only the records can vouch for it now, and they do.
    const std::string first = data + "/disc/" + t.files[0].path;
    const int64_t mtime = btfixture::mtime_of(first);
    btfixture::patch_file(first, 10, "XXXX");
    btfixture::set_mtime(first, mtime);
    const std::string resume = data + "/" + qorm::bin2hex(t.infohash) + ".pieces";
    ASSERT_TRUE(testutil::file_exists(resume));
    std::remove(resume.c_str());
    core->init();
    auto have_after_verify = [&]
    {
        torrent_stats s;
        EXPECT_TRUE(pump_until(
            *core, [&] { return core->update_stats(vars.torrents[0], s) && s.status != SC_QUEUED; }, 20000));
        return s.pieces_have;
    };
    EXPECT_EQ(have_after_verify(), 5u);

    // A touched file is hashed again and its damaged piece found.
    ASSERT_TRUE(close_all());
    std::remove(resume.c_str());
    btfixture::set_mtime(first, mtime + 5);
    core->init();
    EXPECT_EQ(have_after_verify(), 4u);
}

// A file deleted or cut short behind a running torrent's back: the resume
// file its close writes holds the times of the torrent's own open files, so
// only a close that forgets the file's pieces has them hashed (and found
// missing) at the next opening; the pieces of the other files stay.
TEST_F(Controller, ClosedToRecheckALostFilesPiecesAreHashedAgain)
{
    // Pieces 0-2 in file0, 3 in file1, 4 across file1 and file2, 5-6 in file2.
    struct loss
    {
        const char* name;
        size_t file;
        bool deleted; // else cut to 50 bytes
        uint32_t pieces_left;
    };
    const loss cases[] = {
        {"cut short", 1, false, 5},
        {"deleted", 2, true, 4},
    };
    make_core();
    core->apply_cur_vars();
    for (const loss& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto t = xferlab::make_test_torrent(dir.path(), std::string("lost-") + (c.deleted ? "d" : "c"), tracker.url(),
                                            {3 * PIECE, PIECE + 100, 2 * PIECE}, PIECE, 5);
        btfixture::write_files(data, t.name, t.files);
        vars.torrents.push_back(record_for(t));
        bt_vars& bt = vars.torrents.back();
        std::string err;
        ASSERT_TRUE(core->open_torrent_file(bt, err)) << err;
        torrent_stats s;
        auto verified = [&] { return core->update_stats(bt, s) && s.status != SC_QUEUED; };
        ASSERT_TRUE(pump_until(*core, verified, 20000));
        ASSERT_EQ(s.pieces_have, 7u);

        const std::string lost = data + "/" + t.name + "/" + t.files[c.file].path;
        if (c.deleted)
            std::remove(lost.c_str());
        else
            ASSERT_EQ(0, truncate(lost.c_str(), 50));
        ASSERT_TRUE(core->close_to_recheck(bt, {lost}, err)) << err;
        EXPECT_FALSE(bt.active);
        ASSERT_TRUE(core->open_torrent_file(bt, err)) << err;
        ASSERT_TRUE(pump_until(*core, verified, 20000));
        EXPECT_EQ(s.pieces_have, c.pieces_left);
    }
}

TEST_F(Controller, TotalsAreCarriedAcrossRunsInThePreferences)
{
    auto& t = seeded_torrent("totals", {90000});
    vars.torrents.push_back(record_for(t));
    make_core();
    core->apply_cur_vars();
    ASSERT_TRUE(pump_until(
        *core, [&] { return complete(vars.torrents[0]); }, DOWNLOAD_MS));
    core->begin_shutdown();
    core->update_completed_file_info(); // what the loader does right before saving
    EXPECT_EQ(vars.torrents[0].dl_bytes, 90000u);
    ASSERT_TRUE(close_all());

    cfg_main cfg;
    prefs writer(&vars, &cfg, &ctrl);
    const std::string text = writer.build_text();
    the_vars next;
    next.firewall_test.set_enabled(false);
    prefs reader(&next, &cfg, &ctrl);
    std::string err;
    ASSERT_TRUE(reader.parse(text.data(), text.size(), err)) << err;
    ASSERT_EQ(next.torrents.size(), 1u);
    EXPECT_EQ(next.torrents[0].dl_bytes, 90000u);
    EXPECT_EQ(next.torrents[0].infohash, t.infohash);

    xferlab::recording_host next_host;
    transfer_core next_core(next, ctrl, next_host);
    next_core.set_listen_address("127.0.0.1");
    next_core.apply_cur_vars();
    torrent_stats s;
    ASSERT_TRUE(next_core.update_stats(next.torrents[0], s));
    EXPECT_EQ(s.downloaded, 90000u);
    next_core.shutdown();
}

TEST_F(Controller, ShutdownTellsTheTrackerWithinTheWait)
{
    auto t1 = xferlab::make_test_torrent(dir.path(), "g", tracker.url(), {4000}, PIECE, 1);
    auto t2 = xferlab::make_test_torrent(dir.path(), "h", tracker.url(), {4000}, PIECE, 2);
    tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers0:e"));
    vars.torrents.push_back(record_for(t1));
    vars.torrents.push_back(record_for(t2));
    make_core();
    core->apply_cur_vars();
    ASSERT_TRUE(pump_until(
        *core, [&] { return tracker_count(tracker, "event=started") == 2; }, 10000));
    const uint32_t start = refresh_timer();
    ASSERT_TRUE(close_all());
    EXPECT_LT(get_elapsed_ms(start), 5000u);
    EXPECT_EQ(tracker_count(tracker, "event=stopped"), 2u);
    EXPECT_EQ(core->group().get_torrent_count(), 0u);
    EXPECT_EQ(core->cur_listen_port(), -1);

    // Every announce names the loader: its peer-id prefix (version 2.1.45,
    // platform 2) and its user agent.
    for (const std::string& request : tracker.requests())
    {
        EXPECT_NE(btfixture::request_path(request).find("&peer_id=%5e%4f%4c%02%01%2d%02%5e"), std::string::npos)
            << request;
        EXPECT_EQ(btfixture::request_header(request, "User-Agent"), "OmbrixLoader/v2.1.45");
    }
}

// Forty toolkit wake-ups a second cost more than three idle seeding
// torrents themselves: the pump slows down only while nothing is under way,
// and a stranger dialling in brings the 25 ms tick back at once.
TEST_F(Controller, ThePumpSlowsDownOnlyWhileTheEngineIsAtRest)
{
    torrents.push_back(xferlab::make_test_torrent(dir.path(), "emberking", tracker.url(), {100000}, PIECE, 3));
    const xferlab::test_torrent& t = torrents.back();
    tracker.answer_always(btfixture::http_ok("d8:intervali1800e5:peers0:e"));
    bt_vars bt = record_for(t);
    bt.savedir = t.seed_dir; // complete: it only seeds
    vars.torrents.push_back(bt);
    make_core();
    ASSERT_TRUE(core->apply_cur_vars());
    EXPECT_EQ(core->pump_period_ms(), engine_pump::TICK_MS); // its files are still checked

    ASSERT_TRUE(pump_until(
        *core, [&] { return core->pump_period_ms() == engine_pump::REST_TICK_MS; }, 20000));
    EXPECT_TRUE(tracker_saw(tracker, "event=started")); // at rest only once the tracker has answered
    EXPECT_EQ(core->group().find_torrent(t.infohash)->get_files_state(), FILES_READY);

    const int stranger = testutil::connect_loopback(static_cast<uint16_t>(vars.bt_listen_port));
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(pump_until(
        *core, [&] { return core->pump_period_ms() == engine_pump::TICK_MS; }, 5000));
    close(stranger);
    EXPECT_TRUE(pump_until(
        *core, [&] { return core->pump_period_ms() == engine_pump::REST_TICK_MS; }, 5000));
}

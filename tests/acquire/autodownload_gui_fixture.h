// What the tests of Start and of "Verify Game Files" against real parts on
// loopback share: the boxes and dialogs they answer, the loader under test
// with its own program directory, and the lab (nginx serving the .torrent
// mirrors, opentracker, ombrix-torrent seeding the files).
#pragma once

#include "tests/app/gui_test.h"

#include "acquire/autodownload_seams.h"
#include "acquire/md5_cache.h"
#include "app/main_frame.h"
#include "options/my_laser_config.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"
#include "support/qorm.h"
#include "tests/acquire/autodownload_lab.h"
#include "transfer/dual_progress.h"
#include "transfer/port_test.h"
#include "transfer/xfer_control.h"
#include "transfer/xfer_progress.h"
#include "update/version.h"

#include <functional>
#include <sys/stat.h>
#include <wx/timer.h>

namespace adgui
{
using boxes = std::vector<std::pair<std::string, std::string>>;
using adlab::ctrl_builder;

const uint32_t PIECE = 64 * 1024;

// What the download progress dialog showed while it ran.
struct progress_seen
{
    bool shown = false;
    std::vector<std::string> lines;
    std::vector<std::string> statuses; // each one once, as they came
    std::string last_status;
    int result = 0;
};

// Runs the download progress dialog as its modal run would, until it
// closes itself; with hide_when, presses Hide once that holds. The
// controller's timer refreshes it through g_xfer_progress meanwhile.
class expect_progress : public wxExpectModalBase<CXferProgress, expect_progress>
{
public:
    expect_progress(progress_seen& seen, std::string screenshot = "",
                    std::function<bool(CXferProgress*)> hide_when = nullptr)
        : m_seen(seen), m_screenshot(std::move(screenshot)), m_hide_when(std::move(hide_when))
    {
    }

protected:
    int OnInvoked(CXferProgress* dlg) const override
    {
        m_seen.shown = true;
        dlg->Show();
        bool shot = m_screenshot.empty();
        const bool closed = yield_until(
            [&]
            {
                const std::string line = dlg->status_line_text();
                if (m_seen.lines.empty() || m_seen.lines.back() != line)
                    m_seen.lines.push_back(line);
                m_seen.last_status = dlg->status_value_text();
                if (m_seen.statuses.empty() || m_seen.statuses.back() != m_seen.last_status)
                    m_seen.statuses.push_back(m_seen.last_status);
                if (!shot && dlg->bar_value() >= 20 && dlg->bar_value() <= 80)
                {
                    save_screenshot(dlg, m_screenshot);
                    shot = true;
                }
                if (m_hide_when && dlg->IsShown() && m_hide_when(dlg))
                {
                    wxCommandEvent hide(wxEVT_BUTTON, CXferProgress::ID_HIDE);
                    dlg->ProcessWindowEvent(hide);
                }
                return !dlg->IsShown();
            },
            120000);
        torrent_stats stats;
        if (!closed && g_xfer_control && !g_the_vars.torrents.empty())
            g_xfer_control->UpdateStats(&g_the_vars.torrents.back(), stats);
        EXPECT_TRUE(closed) << "the download never completed; last: " << m_seen.lines.back() << " / "
                            << m_seen.last_status << ", status code " << stats.status << ", " << stats.pieces_have
                            << "/" << stats.total_pieces << " pieces";
        m_seen.result = dlg->GetReturnCode();
        return closed ? m_seen.result : wxID_CANCEL;
    }

private:
    progress_seen& m_seen;
    std::string m_screenshot;
    std::function<bool(CXferProgress*)> m_hide_when;
};

// Cancels the laserdisc setup dialog, noting its caption.
class expect_laser_setup : public wxExpectModalBase<MyLaserConfig, expect_laser_setup>
{
public:
    explicit expect_laser_setup(std::string& caption) : m_caption(caption) {}

protected:
    int OnInvoked(MyLaserConfig* dlg) const override
    {
        m_caption = dlg->GetTitle().utf8_string();
        return wxID_CANCEL;
    }

private:
    std::string& m_caption;
};

// Presses Cancel in the two-bar dialog once it hashes path. The dialog of
// an earlier check, hidden but not yet gone, is passed over.
class cancel_when_hashing
{
public:
    explicit cancel_when_hashing(const std::string& path)
    {
        m_timer.Bind(wxEVT_TIMER,
                     [this, path](wxTimerEvent&)
                     {
                         for (wxWindow* w : wxTopLevelWindows)
                         {
                             auto* d = dynamic_cast<CDualProgress*>(w);
                             if (d && d->IsShown() && !pressed && d->GetText() == "Verifying " + path)
                             {
                                 pressed = true;
                                 wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                                 d->FindWindow(wxID_CANCEL)->ProcessWindowEvent(click);
                             }
                         }
                     });
        m_timer.Start(2);
    }
    ~cancel_when_hashing() { m_timer.Stop(); }
    cancel_when_hashing(const cancel_when_hashing&) = delete;
    cancel_when_hashing& operator=(const cancel_when_hashing&) = delete;

    bool pressed = false;

private:
    wxTimer m_timer;
};

class Autodownload : public loader_test
{
protected:
    void SetUp() override
    {
        loader_test::SetUp();
        make_program_dir();
        init_control(g_control_xml);
        g_ctrlptr_xml = ctrlptr_main();
        MyFrame::asked_before = false;
        lab = std::make_unique<adlab::swarm>(root() + "/lab");
    }
    void TearDown() override
    {
        loader_test::TearDown();
        lab.reset();
        init_control(g_control_xml);
    }

    // The lab's parts must run, or the test is skipped.
    bool need_lab()
    {
        std::string why;
        if (!lab->usable(why))
            return false;
        return true;
    }
    // The disc's files as a torrent "gloom": framefile, video and audio.
    adlab::lab_torrent& add_gloom_torrent(size_t video_size = 3 << 20, const std::string& first_tracker = "")
    {
        return lab->add_torrent("gloom",
                                {{"gloom.txt", "frames 0\n"},
                                 {"gloom.m2v", adlab::pattern(video_size, 1)},
                                 {"gloom.ogg", adlab::pattern(1 << 20, 2)}},
                                PIECE, first_tracker);
    }
    // The control file naming the lab torrent for the disc's first version.
    ctrl_builder gloom_control(const adlab::lab_torrent& t)
    {
        ctrl_builder c;
        c.torrents.push_back(ctrl_builder::torrent_of(t, lab->mirror_url(t)));
        c.disc_versions.push_back(ctrl_builder::version_of(t, "gloom_v1", "gloom.txt"));
        return c;
    }
    // A control file whose disc version is missing and whose torrent is
    // never reached (the tests decline or fail before that).
    static ctrl_builder absent_version_control(const std::vector<ctrl_builder::mirror_entry>& mirrors,
                                               const std::string& warning = "")
    {
        ctrl_builder c;
        c.torrents.push_back({"gloom", std::string(40, 'a'), warning, mirrors});
        ctrl_builder::version_entry v;
        v.id = "gloom_v1";
        v.dir = "gloom";
        v.framefile = "gloom.txt";
        v.files = {{"gloom.txt", std::string(32, '0'), "9"}};
        v.infohash_hex = std::string(40, 'a');
        c.disc_versions.push_back(v);
        return c;
    }
    // Starts the loader with the disc fetched automatically and MD5 checks.
    void start_loader(const ctrl_builder& control, bool bt_verify = false)
    {
        control.install(home());
        ASSERT_TRUE(start());
        g_the_vars.discs[0].autodownload = true;
        g_the_vars.discs[0].download_ver = 0;
        g_the_vars.use_bt_verify.set_enabled(bt_verify);
        frame()->invalidate_disc_list();
        emulator_ends("0");
    }
    // The lab seeding the gloom torrent at full speed, the loader started
    // with its control file, and the disc's files in place; the caller
    // checks HasFailure() after it.
    adlab::lab_torrent& start_with_gloom_in_place(bool bt_verify = false)
    {
        adlab::lab_torrent& t = add_gloom_torrent();
        std::string err;
        if (!lab->start(0, err))
        {
            ADD_FAILURE() << err;
            return t;
        }
        start_loader(gloom_control(t), bt_verify);
        if (!HasFailure())
            place_files(t);
        return t;
    }
    // Opens t by hand, as from the File menu (its .torrent in the data
    // folder), and yields until `ready` holds for its statistics, 30 s at
    // most.
    void open_by_hand_until(const adlab::lab_torrent& t, const std::function<bool(const torrent_stats&)>& ready)
    {
        std::string err;
        testutil::write_file(home() + "/data/gloom.torrent", t.meta);
        ASSERT_TRUE(frame()->OpenTorrent(home() + "/data/gloom.torrent", home() + "/data", t.infohash, true, err))
            << err;
        torrent_stats stats;
        ASSERT_TRUE(yield_until(
            [&]
            {
                g_xfer_control->UpdateStats(&g_the_vars.torrents[0], stats);
                return ready(stats);
            },
            30000))
            << stats.status_text << " " << stats.pieces_have;
    }
    void press_start()
    {
        wxCommandEvent event(wxEVT_BUTTON, ID_START);
        frame()->ProcessWindowEvent(event);
    }
    void emulator_ends(const std::string& how) { testutil::write_file(root() + "/standin_exit.txt", how); }
    bool emulator_ran() const { return testutil::file_exists(root() + "/standin_args.txt"); }
    void forget_emulator_run() { std::remove((root() + "/standin_args.txt").c_str()); }
    std::string data(const std::string& name) const { return home() + "/data/gloom/" + name; }
    const ctrl_version& disc_version() const { return g_control_xml.discgroups[0].discs[0].versions[0]; }
    unsigned file_status(size_t i) const
    {
        return get_status_one_file(version_directory(disc_version()), disc_version().files[i]);
    }
    void place_files(const adlab::lab_torrent& t)
    {
        testutil::run_command("mkdir -p '" + home() + "/data/gloom'");
        for (const btfixture::file& f : t.files)
            testutil::write_file(data(f.path), f.data);
    }

    // A disc version of three files already in place, without a torrent;
    // the video is large enough to cancel its hashing half-way.
    ctrl_builder local_files_control()
    {
        ctrl_builder c;
        ctrl_builder::version_entry v;
        v.id = "gloom_v1";
        v.dir = "gloom";
        v.framefile = "gloom.txt";
        const std::vector<std::pair<std::string, std::string>> files = {{"gloom.txt", "frames 0\n"},
                                                                        {"gloom.m2v", adlab::pattern(48 << 20, 1)},
                                                                        {"gloom.ogg", adlab::pattern(1 << 20, 2)}};
        testutil::run_command("mkdir -p '" + home() + "/data/gloom'");
        for (const auto& f : files)
        {
            testutil::write_file(data(f.first), f.second);
            v.files.push_back(
                {f.first, qorm::compute_md5(f.second.data(), f.second.size()), std::to_string(f.second.size())});
        }
        c.disc_versions.push_back(v);
        return c;
    }

    std::unique_ptr<adlab::swarm> lab;
};
} // namespace adgui

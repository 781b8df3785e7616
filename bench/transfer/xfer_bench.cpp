// The loader's transfer controller on its own: its 25 ms toolkit timer on
// the event loop of a GUI application, as the loader runs it, over torrents
// given on the command line. The scripts around it measure the CPU it uses
// from outside and compare it with other clients in the same run.
//
//   xfer_bench seed SECONDS T.torrent:DIR...
//       seeds the torrents for SECONDS once they are verified, then prints
//       the timer's figures
//   xfer_bench download TIMEOUT T.torrent:DIR
//       downloads the torrent and prints the time from the first byte to the
//       last, the rate, and the longest gap between two timer ticks meanwhile
//   xfer_bench timer SECONDS
//       an empty 25 ms timer on the same event loop for SECONDS: what the
//       toolkit's wake-ups alone cost, the floor under a 25 ms pump
//   --down-limit B and --up-limit B, before the mode, set the loader's
//   bandwidth limits (bytes per second; the upload limit is automatic by
//   default, as in the loader)
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "support/qor_timer.h"
#include "transfer/transfer_shell.h"
#include "transfer/xfer_control.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/timer.h>

namespace
{
// CPU seconds this process has used.
double cpu_seconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

const char* const USAGE = "usage: xfer_bench [--down-limit B] [--up-limit B] seed SECONDS T.torrent:DIR...\n"
                          "       xfer_bench [--down-limit B] [--up-limit B] download TIMEOUT T.torrent:DIR\n"
                          "       xfer_bench timer SECONDS\n";

class empty_timer : public wxTimer
{
public:
    void Notify() override {}
};

// No main window: the controller's messages go to standard error.
class bench_shell : public transfer_shell
{
public:
    void do_error(const std::string& text) override { std::fprintf(stderr, "xfer_bench: %s\n", text.c_str()); }
    void do_notify(const std::string& text) override { do_error(text); }
    XferFrame* get_xfer_frame() const override { return nullptr; }
    void KillXferFrame() override {}
    void XferFrameDying() override {}
    bool UpdateManagedTorrent(const bt_vars*, std::string&) override { return false; }
    bool get_relevant_file_bits(const ctrl_version*, const ctrl_torrent*, const std::string&, std::string&) override
    {
        return false;
    }
};

class bench_app;

// Watches the controller: once a second while seeding (so it adds nothing
// to an idle loader's CPU), every 20 ms while downloading (so the first and
// the last byte are seen when they come).
class watcher : public wxTimer
{
public:
    explicit watcher(bench_app& app) : m_app(app) {}
    void Notify() override;

private:
    bench_app& m_app;
};

class bench_app : public wxApp
{
public:
    bool OnInit() override
    {
        int first = 1;
        for (; first + 1 < argc && argv[first].StartsWith("--"); first += 2)
        {
            const std::string option = argv[first].utf8_string();
            const int value = atoi(argv[first + 1].utf8_string().c_str());
            if (option == "--down-limit")
                g_the_vars.dl_bytes_per_s = value;
            else if (option == "--up-limit")
                g_the_vars.ul_bytes_per_s = value;
            else
                return usage();
        }
        if (argc < first + 2)
            return usage();
        m_mode = argv[first].utf8_string();
        m_limit_s = static_cast<unsigned>(atoi(argv[first + 1].utf8_string().c_str()));
        if (m_mode == "timer" && m_limit_s > 0)
        {
            m_empty_timer.Start(static_cast<int>(engine_pump::TICK_MS));
            m_watcher = new watcher(*this);
            m_watcher->Start(1000);
            return true;
        }
        if ((m_mode != "seed" && m_mode != "download") || m_limit_s == 0 || argc < first + 3)
            return usage();
        g_the_vars.firewall_test.set_enabled(false);
        g_the_vars.bt_listen_port = 0;
        for (int i = first + 2; i < argc; ++i)
        {
            std::string arg = argv[i].utf8_string();
            size_t colon = arg.rfind(':');
            if (colon == std::string::npos)
                return usage();
            bt_vars bt;
            bt.filename = arg.substr(0, colon);
            bt.savedir = arg.substr(colon + 1);
            bt.active = true;
            g_the_vars.torrents.push_back(bt);
        }
        m_start = refresh_timer();
        g_xfer_control = new XferControl(g_the_vars, g_control_xml, m_shell, "127.0.0.1", g_strWebHost);
        for (const bt_vars& bt : g_the_vars.torrents)
        {
            if (!bt.active)
            {
                fprintf(stderr, "xfer_bench: %s could not be opened\n", bt.filename.c_str());
                return false;
            }
        }
        m_watcher = new watcher(*this);
        m_watcher->Start(m_mode == "seed" ? 1000 : 20);
        return true;
    }

    int OnExit() override
    {
        delete m_watcher;
        if (g_xfer_control)
        {
            // Tell the tracker, as the loader does at exit.
            const uint32_t start = refresh_timer();
            while (!g_xfer_control->BeginShutdown() && get_elapsed_ms(start) < 29000)
                make_delay(50);
        }
        delete g_xfer_control;
        g_xfer_control = nullptr;
        return m_status;
    }

    void check()
    {
        if (m_mode != "download")
            check_seed();
        else
            check_download();
    }

private:
    bool usage()
    {
        fputs(USAGE, stderr);
        m_status = 2;
        return false;
    }

    void finish(int status)
    {
        m_status = status;
        m_watcher->Stop();
        ExitMainLoop();
    }

    bool all_verified()
    {
        for (bt_vars& bt : g_the_vars.torrents)
        {
            torrent_stats s;
            if (!g_xfer_control->UpdateStats(&bt, s) || s.status == SC_QUEUED)
                return false;
        }
        return true;
    }

    void check_seed()
    {
        if (!m_measuring)
        {
            if (g_xfer_control && !all_verified())
                return;
            m_measuring = true;
            m_measure_start = refresh_timer();
            m_cpu_before = cpu_seconds();
            if (!g_xfer_control)
                return;
            m_ticks_before = g_xfer_control->tick_count();
            g_xfer_control->reset_tick_gaps();
            printf("ready %.1f s\n", get_elapsed_ms(m_start) / 1000.0);
            fflush(stdout);
            return;
        }
        uint32_t elapsed = get_elapsed_ms(m_measure_start);
        if (elapsed < m_limit_s * 1000)
            return;
        const double cpu = cpu_seconds() - m_cpu_before;
        printf("cpu %.3f %% of one core\n", cpu * 100000.0 / elapsed);
        if (!g_xfer_control)
        {
            finish(0);
            return;
        }
        printf("seeded %u torrents for %.1f s: %llu timer ticks (%.1f per second), longest gap %u ms\n",
               static_cast<unsigned>(g_the_vars.torrents.size()), elapsed / 1000.0,
               static_cast<unsigned long long>(g_xfer_control->tick_count() - m_ticks_before),
               (g_xfer_control->tick_count() - m_ticks_before) * 1000.0 / elapsed, g_xfer_control->longest_tick_gap());
        fflush(stdout);
        finish(0);
    }

    void check_download()
    {
        bt_vars& bt = g_the_vars.torrents[0];
        torrent_stats s;
        if (!g_xfer_control->UpdateStats(&bt, s))
            return;
        if (m_first_byte == 0 && s.total_bytes > 0 && s.bytes_left < s.total_bytes && s.status != SC_QUEUED)
        {
            m_first_byte = refresh_timer();
            g_xfer_control->reset_tick_gaps();
            m_ticks_before = g_xfer_control->tick_count();
        }
        if (m_first_byte != 0 && s.bytes_left == 0)
        {
            double seconds = get_elapsed_ms(m_first_byte) / 1000.0;
            printf(
                "downloaded %.1f MiB in %.2f s (%.1f MB/s) from the first byte; %llu timer ticks, longest gap %u ms\n",
                s.total_bytes / 1048576.0, seconds, s.total_bytes / 1e6 / seconds,
                static_cast<unsigned long long>(g_xfer_control->tick_count() - m_ticks_before),
                g_xfer_control->longest_tick_gap());
            fflush(stdout);
            finish(0);
            return;
        }
        if (get_elapsed_ms(m_start) > m_limit_s * 1000)
        {
            fprintf(stderr, "xfer_bench: not complete after %u s (%llu bytes left, status %s)\n", m_limit_s,
                    static_cast<unsigned long long>(s.bytes_left), s.status_text.c_str());
            finish(1);
        }
    }

    std::string m_mode;
    unsigned m_limit_s = 0;
    uint32_t m_start = 0;
    uint32_t m_measure_start = 0;
    uint32_t m_first_byte = 0;
    uint64_t m_ticks_before = 0;
    double m_cpu_before = 0;
    bool m_measuring = false;
    int m_status = 0;
    watcher* m_watcher = nullptr;
    empty_timer m_empty_timer;
    bench_shell m_shell;
};

void watcher::Notify()
{
    m_app.check();
}
} // namespace

wxIMPLEMENT_APP(bench_app);

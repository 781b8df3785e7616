// The whole loader, end to end, on the local display and loopback: the demo
// swarm at a small scale (tracker, seeders, the update server with the signed
// steering files and the .torrent mirrors), a program directory with the demo
// catalogue and the recording stand-in emulator, and the real ombrixloader
// driven from outside through the window manager and the keyboard, as a
// player drives it.
//
// Every process is started as our child in a process group of its own and
// stopped by its pid. Ports are free loopback ports, so runs side by side do
// not meet (the tests also run in a network namespace of their own where the
// display wrapper can make one).
//
// Uses the test utilities but no assertions, so the benchmark can drive the
// same lab.
#pragma once

#include "tests/testutil/nginx.h"
#include "tests/testutil/testutil.h"
#include "tools/demo-swarm/demo_swarm.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e
{
// Waits up to ms for cond, checking every 50 ms.
bool wait_for(const std::function<bool()>& cond, unsigned ms);

// A child process in a process group of its own, its output in a log file.
class child
{
public:
    child() = default;
    ~child() { stop(); }
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    bool start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log);
    bool running();
    // Waits up to ms for the end: its exit status, 128 + signal, or -1 while it runs.
    int wait_end(unsigned ms);
    // sig, then up to ms for it to end, then SIGKILL.
    void stop(int sig = 15, unsigned ms = 5000);
    pid_t pid() const { return m_pid; }
    const std::string& log() const { return m_log; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_log;
};

// The small demo swarm's services.
class swarm
{
public:
    swarm();
    ~swarm();

    // Makes the swarm (data and .torrent files, once per process), starts the
    // tracker and the update server. False with err when something is
    // missing or does not start.
    bool start(unsigned divisor, std::string& err);

    // A seeder of every torrent: the first seeds the shared data, later ones
    // links to it; up_limit bytes/s, 0 for none.
    child& start_seeder(unsigned up_limit = 0);
    // Stops every seeder (they tell the tracker).
    void stop_seeders();
    // Bytes a seeder has sent so far, by its last status lines.
    uint64_t bytes_sent(child& seeder) const;
    // Seeders the tracker lists for a torrent (-1: no answer); waits until at
    // least n are listed.
    int tracker_seeders(size_t torrent) const;
    bool wait_for_seeders(size_t torrent, int n, unsigned ms) const;

    // The update pointer file's URL for -test_controlptr_url.
    std::string controlptr_url() const { return m_nginx.url("/updates/controlptr.xml"); }
    // Serves a control package that a stranger signed, naming other mirrors.
    bool serve_tampered_control(std::string& err);
    void stop_update_server() { m_nginx.stop(); }

    const std::vector<demo_swarm::torrent>& layout() const;
    const std::vector<demo_swarm::made_torrent>& made() const;
    size_t find(const std::string& name) const;
    // Where the seeders keep a torrent's file.
    std::string seeded_file(size_t torrent, size_t file) const;
    uint64_t torrent_bytes(size_t torrent) const;
    const std::string& dir() const { return m_dir.path(); }

private:
    bool publish_steering(std::string& err);

    testutil::scratch_dir m_dir;
    const std::vector<demo_swarm::torrent>* m_layout = nullptr;
    std::vector<demo_swarm::made_torrent> m_made;
    std::string m_data_dir; // the first seeder's, shared by every lab of this scale
    testutil::nginx_server m_nginx;
    unsigned m_tracker_port = 0;
    child m_tracker;
    std::vector<std::unique_ptr<child>> m_seeders;
};

// The loader on a program directory with the demo catalogue and the
// recording stand-in emulator, and a home directory of its own.
class loader
{
public:
    // home: the loader's home directory (made when missing).
    loader(const swarm& services, const std::string& home);
    ~loader();

    bool start(const std::vector<std::string>& extra_args = {});
    bool running() { return m_process.running(); }
    // The main window, once it shows (empty after ms without it).
    std::string main_window(unsigned ms = 60000);
    // Ends the loader through File > Exit, as a player does, once the
    // loader shows no dialog (keys typed under a modal one are dropped);
    // waits up to ms.
    bool quit(unsigned ms = 60000);
    void kill_hard() { m_process.stop(9, 5000); }
    int wait_end(unsigned ms) { return m_process.wait_end(ms); }

    // Start! by the keyboard (Alt+S in the main window). With answered, the
    // press counts only once answered() holds (within ms): the main window
    // shows before the start-up is over, and a key typed while a start-up
    // dialog (the steering files' fetch) is modal, or typed before it has
    // shown, is dropped by it. Start is pressed again only while the loader
    // shows no dialog, so a press being handled (its question, its progress)
    // is not repeated.
    bool press_start(const std::function<bool()>& answered = nullptr, unsigned ms = 60000);
    // Opens the transfers window (File > View Transfers).
    bool open_transfers();
    // Opens the Game menu (Alt+G in the main window); a key typed next
    // picks an item by its mnemonic.
    bool open_game_menu();

    // The arguments the stand-in emulator received at its last start, and
    // whether it has started since forget_emulator().
    std::vector<std::string> emulator_args() const;
    bool emulator_started() const;
    void forget_emulator() const;
    // From the next start of the stand-in emulator on, it records the files
    // it is given (its frame file and the video segments that names) with
    // their MD5 as they are then; emulator_files() reads them, by path.
    void record_emulator_files() const;
    std::map<std::string, std::string> emulator_files() const;

    // Bytes the loader process has read through system calls so far
    // (/proc/PID/io rchar): what it hashed shows here.
    uint64_t bytes_read() const;

    const std::string& home() const { return m_home; }
    const std::string& program_dir() const { return m_program.path(); }
    pid_t pid() const { return m_process.pid(); }

private:
    // The loader shows no window but main and its open menus.
    bool shows_no_dialog(const std::string& main) const;

    const swarm& m_services;
    testutil::scratch_dir m_program;
    std::string m_home;
    child m_process;
};

// The window manager and the keyboard on the test display.
class desktop
{
public:
    desktop();
    ~desktop();
    bool ok() const { return m_ok; }

    // Visible windows whose title matches the extended regular expression.
    static std::vector<std::string> windows(const std::string& title_regex);
    // Waits up to ms for one: its id, or "".
    static std::string wait_window(const std::string& title_regex, unsigned ms);
    static bool wait_gone(const std::string& title_regex, unsigned ms);
    // Makes the window the active one and types (an xdotool command such as
    // "key Return").
    static bool type_into(const std::string& window, const std::string& typing);
    // Answers the dialog titled so with Return (its default button, OK).
    static bool answer(const std::string& title_regex, unsigned ms);
    static std::string title_of(const std::string& window);
    // The whole screen into a PNG.
    static bool screenshot(const std::string& png);

private:
    bool m_ok = false;
    pid_t m_pid = -1;
};

// How long the loader's window takes to answer the window manager's ping:
// the ping is answered by the toolkit's event loop, so a stalled GUI thread
// shows here, from outside the process.
class gui_pinger
{
public:
    gui_pinger();
    ~gui_pinger();
    bool ok() const { return m_display != nullptr; }
    // Milliseconds until the answer, or -1 after timeout_ms without one.
    double ping(const std::string& window, unsigned timeout_ms);

private:
    void* m_display = nullptr;
    unsigned long m_serial = 1;
};
} // namespace e2e

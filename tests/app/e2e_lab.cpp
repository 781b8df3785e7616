#include "tests/app/e2e_lab.h"

#include "tests/app/xwd_image.h"

#include "storedfiles/package_maker.h"
#include "support/qorm.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#ifndef LOADER_PATH
#error "LOADER_PATH names the ombrixloader program"
#endif
#ifndef TEST_OMBRIX_PATH
#error "TEST_OMBRIX_PATH names the recording stand-in emulator"
#endif
#ifndef OMBRIX_TORRENT_PATH
#error "OMBRIX_TORRENT_PATH names the ombrix-torrent program"
#endif

namespace e2e
{
namespace
{
// Quoting for /bin/sh: each single quote becomes '\'' (close, escaped quote, reopen). Example: a'b
// becomes 'a'\''b'.
std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string trimmed(std::string s)
{
    // Strips the newline that command output ends with, and trailing spaces.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::vector<std::string> lines_of(const std::string& text)
{
    // Empty lines are dropped, so empty output gives no entries.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The swarm's data files, made once per process for each scale: the seeders
// of every lab share them.
struct shared_data
{
    testutil::scratch_dir dir;
    std::vector<demo_swarm::torrent> layout;
};

shared_data& data_for(unsigned divisor)
{
    // Keyed by divisor. The first call for a divisor makes the layout, and later calls return the
    // same object. Entries are never removed, so the layout pointer and data path kept by swarm
    // stay valid for the process.
    static std::map<unsigned, std::unique_ptr<shared_data>> all;
    std::unique_ptr<shared_data>& d = all[divisor];
    if (!d)
    {
        d.reset(new shared_data);
        d->layout = demo_swarm::demo_layout(divisor);
    }
    return *d;
}

// One HTTP GET on loopback, the whole answer (headers and body), or "".
std::string http_get(unsigned port, const std::string& path)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return "";
    // Send and receive time out after 5 s, so a stalled server ends the read with whatever has
    // arrived instead of hanging.
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    {
        // An HTTP/1.0 request without keep-alive, so the server closes after its answer, and that
        // close ends the recv loop.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        {
            char buf[4096];
            ssize_t n;
            // recv returns 0 on close and -1 on error or timeout; either ends the loop.
            while ((n = recv(s, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(s);
    return answer;
}

bool port_answers(unsigned port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Only a connection is tried; nothing is sent.
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}
} // namespace

bool wait_for(const std::function<bool()>& cond, unsigned ms)
{
    // A condition that is already true returns true at once, even with ms 0. Otherwise it is
    // polled every 50 ms, and false comes from the first failed check made at or after the
    // deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// ---- child -------------------------------------------------------------

bool child::start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log)
{
    // A child object can be reused: any process it still holds is stopped first, and the old exit
    // status is cleared to -1.
    stop();
    m_log = log;
    m_status = -1;
    pid_t pid = testutil::spawn_logged(argv, cwd, log, true);
    if (pid < 0)
        return false;
    m_pid = pid;
    return true;
}

bool child::running()
{
    // wait_end(0) reaps the process if it has ended. A child that was never started also gives -1,
    // and the pid check turns that into false.
    return wait_end(0) == -1 && m_pid > 0;
}

int child::wait_end(unsigned ms)
{
    if (m_pid <= 0)
        return m_status;
    // waitpid with WNOHANG is polled until the process ends or ms passes. A death by signal is
    // stored as 128 plus the signal number, so SIGKILL reads 137. Once the process is reaped,
    // m_pid is -1 and later calls return the stored status without waiting.
    wait_for(
        [&]
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) != m_pid)
                return false;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return true;
        },
        ms);
    return m_pid > 0 ? -1 : m_status;
}

void child::stop(int sig, unsigned ms)
{
    if (m_pid <= 0)
        return;
    // The given signal goes first. If the process has not ended within ms, SIGKILL follows, with
    // up to 10 s to reap it.
    kill(m_pid, sig);
    if (wait_end(ms) >= 0)
        return;
    kill(m_pid, SIGKILL);
    wait_end(10000);
}

// ---- swarm -------------------------------------------------------------

swarm::swarm() = default;

swarm::~swarm()
{
    // Seeders first, while the tracker still hears that they stop.
    for (auto& s : m_seeders)
        s->stop(SIGTERM, 3000);
    m_tracker.stop();
    m_nginx.stop();
}

const std::vector<demo_swarm::torrent>& swarm::layout() const
{
    // Valid only after start has set m_layout.
    return *m_layout;
}

const std::vector<demo_swarm::made_torrent>& swarm::made() const
{
    return m_made;
}

size_t swarm::find(const std::string& name) const
{
    for (size_t i = 0; i < layout().size(); ++i)
        if (layout()[i].name == name)
            return i;
    // An unknown name gives layout().size(), which is not a valid index.
    return layout().size();
}

std::string swarm::seeded_file(size_t torrent, size_t file) const
{
    return demo_swarm::file_path(m_data_dir, layout()[torrent], layout()[torrent].files[file]);
}

uint64_t swarm::torrent_bytes(size_t torrent) const
{
    uint64_t total = 0;
    for (const demo_swarm::file& f : layout()[torrent].files)
        total += f.length();
    return total;
}

bool swarm::start(unsigned divisor, std::string& err)
{
    // Each tool is looked up with command -v. The first missing one ends start with err naming it.
    for (const char* program : {"opentracker", "xdotool", "openbox", "xprop"})
    {
        if (testutil::run_command(std::string("command -v ") + program + " >/dev/null 2>&1") != 0)
        {
            err = std::string(program) + " is not installed";
            return false;
        }
    }
    shared_data& data = data_for(divisor);
    m_layout = &data.layout;
    m_data_dir = data.dir.path();

    // The announce URL built from this port goes into every torrent's metainfo, so seeders and
    // loader use this lab's tracker.
    m_tracker_port = testutil::free_loopback_port();
    const std::string announce = "http://127.0.0.1:" + std::to_string(m_tracker_port) + "/announce";
    testutil::run_command("mkdir -p " + quoted(dir() + "/tracker") + " " + quoted(dir() + "/www/updates") + " " +
                          quoted(dir() + "/www/torrents") + " " + quoted(dir() + "/torrents"));
    std::string whitelist;
    m_made.resize(data.layout.size());
    for (size_t i = 0; i < data.layout.size(); ++i)
    {
        // Each torrent's info hash joins the tracker whitelist. Its metainfo is written twice:
        // under torrents for the seeders' command lines, and under www/torrents for the web
        // server.
        if (!demo_swarm::make_torrent(data.layout[i], m_data_dir, announce, m_made[i], err))
            return false;
        whitelist += m_made[i].info_hash_hex + "\n";
        testutil::write_file(dir() + "/torrents/" + data.layout[i].name + ".torrent", m_made[i].metainfo);
        testutil::write_file(dir() + "/www/torrents/" + data.layout[i].name + ".torrent", m_made[i].metainfo);
    }

    // opentracker reads its whitelist inside the directory it changes root
    // to, as nobody.
    testutil::write_file(dir() + "/tracker/whitelist.txt", whitelist);
    testutil::run_command("chmod 755 " + quoted(dir() + "/tracker") + "; chmod 644 " +
                          quoted(dir() + "/tracker/whitelist.txt"));
    const std::string port = std::to_string(m_tracker_port);
    if (!m_tracker.start(
            {"opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-d", dir() + "/tracker", "-w", "whitelist.txt"},
            dir(), dir() + "/tracker.log") ||
        !wait_for([&] { return port_answers(m_tracker_port); }, 10000))
    {
        err = "opentracker did not start: " + testutil::read_file(dir() + "/tracker.log");
        return false;
    }
    if (!m_nginx.start(dir() + "/www", err))
        return false;
    // The steering packages carry URLs from the web server, so it is started before they are made.
    return publish_steering(err);
}

bool swarm::publish_steering(std::string& err)
{
    // Signed with the demo private key from the source tree; serve_tampered_control signs with a
    // freshly made key instead.
    rsa_key key = load_private_key(testutil::source_dir() + "/demo/keys/private_key.pem", err);
    if (!key)
        return false;
    auto publish = [&](const std::string& name, const std::string& content)
    {
        package_members members;
        return make_package(key.get(), content, members, err) &&
               write_package(dir() + "/www/updates/" + name + ".pk3", name, members, err);
    };
    // controlptr.xml points both its stable and development channels at the control package on the
    // web server; control.xml is made from the layout and the made torrents.
    const std::string ctrl = "<CTRL><URL>" + m_nginx.url("/updates/control.xml") + "</URL></CTRL>";
    const std::string control = demo_swarm::control_xml(layout(), made(), m_nginx.url(""));
    return publish("controlptr.xml",
                   "<CTRLPTR><V1><STABLE>" + ctrl + "</STABLE><DEV>" + ctrl + "</DEV></V1></CTRLPTR>") &&
           publish("control.xml", control);
}

bool swarm::serve_tampered_control(std::string& err)
{
    // The package is made and written like the real one, under the same member name and over the
    // same file, but signed with a new key pair that does not match the demo key.
    rsa_key stranger = make_key_pair(err);
    package_members members;
    return stranger &&
           make_package(stranger.get(), demo_swarm::control_xml(layout(), made(), "http://127.0.0.66"), members, err) &&
           write_package(dir() + "/www/updates/control.xml.pk3", "control.xml", members, err);
}

child& swarm::start_seeder(unsigned up_limit)
{
    // The first seeder uses the shared data directory itself. Each later seeder n gets seeder<n>,
    // a hard-linked copy made with cp -al, so file data is shared. The *.pieces files are deleted
    // from the copy so that it has none from the first seeder.
    const size_t n = m_seeders.size();
    std::string data = m_data_dir;
    if (n > 0)
    {
        // Links to the same files, and resume files of its own.
        const std::string own = dir() + "/seeder" + std::to_string(n);
        testutil::run_command("rm -rf " + quoted(own) + " && cp -al " + quoted(data) + " " + quoted(own) + " && find " +
                              quoted(own) + " -name '*.pieces' -delete");
        data = own;
    }
    std::vector<std::string> argv = {
        OMBRIX_TORRENT_PATH, "--seed", "--dir", data, "--port", std::to_string(testutil::free_loopback_port())};
    if (up_limit > 0)
    {
        argv.push_back("--up-limit");
        argv.push_back(std::to_string(up_limit));
    }
    for (const demo_swarm::torrent& t : layout())
        argv.push_back(dir() + "/torrents/" + t.name + ".torrent");
    // Children are held by pointer, so the returned reference stays valid when later seeders make
    // the vector grow.
    m_seeders.emplace_back(new child);
    m_seeders.back()->start(argv, dir(), dir() + "/seeder" + std::to_string(n) + ".log");
    return *m_seeders.back();
}

void swarm::stop_seeders()
{
    // Stopped seeders stay in the list; stop on a child that has ended returns at once.
    for (auto& s : m_seeders)
        s->stop(SIGTERM, 10000);
}

uint64_t swarm::bytes_sent(child& seeder) const
{
    // "<torrent>: <state>, ..., N B received, M B sent[, ...]" once a second;
    // the last line of each torrent counts.
    std::map<std::string, uint64_t> last;
    for (const std::string& line : lines_of(testutil::read_file(seeder.log())))
    {
        // The key is the text before the first ": ", and the count is the number after the last ",
        // " before " B sent". Example: "disc: seeding, 0 B received, 4096 B sent" stores 4096
        // under "disc". Later lines overwrite earlier ones, and the last counts of all torrents
        // are summed.
        const size_t colon = line.find(": ");
        const size_t sent = line.find(" B sent");
        if (colon == std::string::npos || sent == std::string::npos)
            continue;
        const size_t start = line.rfind(", ", sent);
        if (start != std::string::npos)
            last[line.substr(0, colon)] = std::strtoull(line.c_str() + start + 2, nullptr, 10);
    }
    uint64_t total = 0;
    for (const auto& t : last)
        total += t.second;
    return total;
}

int swarm::tracker_seeders(size_t torrent) const
{
    std::string query;
    const std::string& hex = made()[torrent].info_hash_hex;
    // Each pair of hex digits becomes a %XX escape, so the query carries the raw hash bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        query += "%" + hex.substr(i, 2);
    const std::string answer = http_get(m_tracker_port, "/scrape?info_hash=" + query);
    // The scrape answer is bencoded, and the integer after "8:completei" (11 characters) is the
    // complete count. The result is -1 when the key is absent, including when the tracker did not
    // answer.
    const size_t at = answer.find("8:completei");
    return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + 11);
}

bool swarm::wait_for_seeders(size_t torrent, int n, unsigned ms) const
{
    // A failed scrape counts as -1, so it never satisfies the wait, not even for n 0.
    return wait_for([&] { return tracker_seeders(torrent) >= n; }, ms);
}

// ---- loader ------------------------------------------------------------

loader::loader(const swarm& services, const std::string& home) : m_services(services), m_home(home)
{
    const std::string dir = m_program.path();
    testutil::write_file(dir + "/config.xml", testutil::read_file(testutil::source_dir() + "/demo/config.xml"));
    testutil::run_command("mkdir -p " + quoted(dir + "/images") + " " + quoted(home) + " && cp " +
                          quoted(testutil::binary_dir() + "/demo/images") + "/* " + quoted(dir + "/images/") +
                          " && cp " + quoted(TEST_OMBRIX_PATH) + " " + quoted(dir + "/ombrix") + " && ln -s " +
                          quoted(LOADER_PATH) + " " + quoted(dir + "/ombrixloader"));
}

loader::~loader()
{
    // Killed outright, not asked to exit; tests that expect a clean exit call quit first.
    m_process.stop(SIGKILL, 5000);
}

bool loader::start(const std::vector<std::string>& extra_args)
{
    // -test_controlptr_url points the loader at this lab's controlptr package; extra arguments go
    // after it.
    std::vector<std::string> argv = {program_dir() + "/ombrixloader", "-homedir", m_home, "-test_controlptr_url",
                                     m_services.controlptr_url()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return m_process.start(argv, program_dir(), program_dir() + "/loader.log");
}

std::string loader::main_window(unsigned ms)
{
    // Matched by the title prefix; an empty result means no such window showed within ms.
    return desktop::wait_window("^Ombrix Loader v", ms);
}

bool loader::quit(unsigned ms)
{
    // Like Start, Exit typed while a modal dialog is up (the emulator's
    // "Please Wait", which stays a moment after the emulator began) is
    // dropped: it is typed once the loader shows no dialog, and again if the
    // loader still runs 5 s later, so an exit under way (its own "Please
    // Wait") is left alone.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool typed = false;
    for (;;)
    {
        // main_window waits up to 5 s. With no main window the exit is taken to be under way, and
        // the time left goes to waiting for exit code 0.
        const std::string w = main_window(5000);
        if (w.empty()) // the exit is under way
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            return m_process.wait_end(static_cast<unsigned>(std::max<long long>(0, left.count()))) == 0;
        }
        // 100 ms while a dialog is up, so the loop looks again soon; 5 s after Exit was typed.
        unsigned wait_ms = 100;
        if (shows_no_dialog(w))
        {
            // A File menu left open by a lost X is closed before it is opened again.
            if ((typed && !desktop::type_into(w, "key Escape")) || !desktop::type_into(w, "key alt+f"))
                return false;
            // The pause lets the File menu open before x goes to the focused window.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            testutil::run_command("xdotool key x");
            typed = true;
            wait_ms = 5000;
        }
        // Only exit code 0 counts as a quit; a loader that ends any other way makes quit false.
        if (m_process.wait_end(wait_ms) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

bool loader::shows_no_dialog(const std::string& main) const
{
    // Lists the loader's visible windows by pid. Any window other than the main one that is not a
    // popup menu counts as a dialog, so an open File menu does not stop quit from typing.
    for (const std::string& w : lines_of(
             testutil::command_output("xdotool search --onlyvisible --pid " + std::to_string(pid()) + " 2>/dev/null")))
        if (w != main && testutil::command_output("xprop -id " + w + " _NET_WM_WINDOW_TYPE 2>/dev/null")
                                 .find("_NET_WM_WINDOW_TYPE_POPUP_MENU") == std::string::npos)
            return false;
    return true;
}

bool loader::press_start(const std::function<bool()>& answered, unsigned ms)
{
    const std::string w = main_window(5000);
    // Alt+S is typed once; without an answered condition that is all press_start does.
    if (w.empty() || !desktop::type_into(w, "key alt+s"))
        return false;
    if (!answered)
        return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // answered gets 5 s at a time. Start is typed again only while the loader shows no dialog,
    // because a press during a modal box goes nowhere. Example: with ms 60000, Start can be
    // repeated about twelve times before false.
    while (!wait_for(answered, 5000))
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (shows_no_dialog(w) && !desktop::type_into(w, "key alt+s"))
            return false;
    }
    return true;
}

bool loader::open_transfers()
{
    const std::string w = main_window(5000);
    if (w.empty() || !desktop::type_into(w, "key alt+f"))
        return false;
    // The pause lets the File menu open before v is typed into the focused window.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return testutil::run_command("xdotool key v") == 0;
}

bool loader::open_game_menu()
{
    const std::string w = main_window(5000);
    if (w.empty() || !desktop::type_into(w, "key alt+g"))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return true;
}

std::vector<std::string> loader::emulator_args() const
{
    return lines_of(testutil::read_file(program_dir() + "/standin_args.txt"));
}

bool loader::emulator_started() const
{
    // The existence of this file is the only sign the emulator ran, and forget_emulator removes it
    // before each start.
    return testutil::file_exists(program_dir() + "/standin_args.txt");
}

void loader::forget_emulator() const
{
    std::remove((program_dir() + "/standin_args.txt").c_str());
    std::remove((program_dir() + "/standin_files.txt").c_str());
}

void loader::record_emulator_files() const
{
    // Only an empty standin_digests file is made here; emulator_files reads the result back from
    // standin_files.txt.
    testutil::write_file(program_dir() + "/standin_digests", "");
}

std::map<std::string, std::string> loader::emulator_files() const
{
    std::map<std::string, std::string> files;
    for (const std::string& line : lines_of(testutil::read_file(program_dir() + "/standin_files.txt")))
    {
        // Split at the last space, so a path keeps any spaces of its own and the last field is the
        // digest.
        const size_t space = line.rfind(' ');
        if (space != std::string::npos)
            files[line.substr(0, space)] = line.substr(space + 1);
    }
    return files;
}

uint64_t loader::bytes_read() const
{
    // rchar in /proc/<pid>/io counts bytes the process read through read calls, page cache
    // included. The result is 0 when that file cannot be read or has no such line.
    std::ifstream in("/proc/" + std::to_string(m_process.pid()) + "/io");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("rchar:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// ---- desktop -----------------------------------------------------------

desktop::desktop()
{
    pid_t pid = fork();
    if (pid == 0)
    {
        // openbox gets its own process group and has its stdio on /dev/null; if exec fails, the
        // child exits with 127.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    m_pid = pid;
    // Ready once it names itself on the root window.
    m_ok =
        pid > 0 &&
        wait_for(
            []
            {
                // openbox is ready once the root window's _NET_SUPPORTING_WM_CHECK property names
                // a window. m_ok stays false after 10 s without that, or when fork failed.
                return testutil::command_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                       std::string::npos;
            },
            10000);
}

desktop::~desktop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // Blocks until openbox is reaped, so no window manager outlives the suite.
    waitpid(m_pid, nullptr, 0);
}

std::vector<std::string> desktop::windows(const std::string& title_regex)
{
    // Only visible windows whose names match the shell-quoted regex, one id per line.
    return lines_of(
        testutil::command_output("xdotool search --onlyvisible --name " + quoted(title_regex) + " 2>/dev/null"));
}

std::string desktop::wait_window(const std::string& title_regex, unsigned ms)
{
    std::string found;
    wait_for(
        [&]
        {
            std::vector<std::string> w = windows(title_regex);
            // When several windows match, the last id listed is taken.
            if (!w.empty())
                found = w.back();
            return !found.empty();
        },
        ms);
    return found;
}

bool desktop::wait_gone(const std::string& title_regex, unsigned ms)
{
    return wait_for([&] { return windows(title_regex).empty(); }, ms);
}

bool desktop::type_into(const std::string& window, const std::string& typing)
{
    // The window manager may not have taken the window on yet: activating
    // is tried again for a while.
    if (!wait_for(
            [&] { return testutil::run_command("xdotool windowactivate --sync " + window + " >/dev/null 2>&1") == 0; },
            10000))
        return false;
    // typing is passed to xdotool unquoted, so it can be several words such as "key Return"; after
    // the activation it goes to the focused window.
    return testutil::run_command("xdotool " + typing) == 0;
}

bool desktop::answer(const std::string& title_regex, unsigned ms)
{
    const std::string w = wait_window(title_regex, ms);
    return !w.empty() && type_into(w, "key Return");
}

std::string desktop::title_of(const std::string& window)
{
    // The trailing newline is removed so the title compares with plain strings.
    return trimmed(testutil::command_output("xdotool getwindowname " + window + " 2>/dev/null"));
}

bool desktop::screenshot(const std::string& png)
{
    // xwd comes with the X tools the tests use anyway; ImageMagick may not be there.
    rgb_image shot;
    if (!read_xwd(testutil::command_output("xwd -root -silent 2>/dev/null"), shot))
        return false;
    // An open menu reads black from the root window: popups (the windows
    // the window manager does not frame) are taken one by one and laid on
    // top.
    for (const std::string& w :
         lines_of(testutil::command_output("xdotool search --onlyvisible --class . 2>/dev/null")))
    {
        const std::string info = testutil::command_output("xwininfo -id " + w + " 2>/dev/null");
        // Only override-redirect windows are laid on top. Each "Absolute upper-left X:" or "Y:"
        // label is 22 characters, so the coordinate is read right after it.
        const size_t x_at = info.find("Absolute upper-left X:"), y_at = info.find("Absolute upper-left Y:");
        if (info.find("Override Redirect State: yes") == std::string::npos || x_at == std::string::npos ||
            y_at == std::string::npos)
            continue;
        rgb_image popup;
        if (read_xwd(testutil::command_output("xwd -silent -id " + w + " 2>/dev/null"), popup))
            paste(shot, popup, std::atoi(info.c_str() + x_at + 22), std::atoi(info.c_str() + y_at + 22));
    }
    return write_png(shot, png);
}

// ---- gui_pinger --------------------------------------------------------

gui_pinger::gui_pinger()
{
    Display* d = XOpenDisplay(nullptr);
    // Without a display, m_display stays null and every ping returns -1.
    if (!d)
        return;
    // The answer goes to the root window for whoever listens there.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    m_display = d;
}

gui_pinger::~gui_pinger()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

double gui_pinger::ping(const std::string& window, unsigned timeout_ms)
{
    Display* d = static_cast<Display*>(m_display);
    if (!d)
        return -1;
    // Base 0 takes the decimal ids xdotool prints, and hex as well.
    const Window w = std::strtoul(window.c_str(), nullptr, 0);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // A new serial for each ping, so a late answer to an earlier ping is not taken for this one.
    const long serial = static_cast<long>(++m_serial);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    // The _NET_WM_PING layout: l[0] is the ping atom, l[1] the timestamp slot (here carrying the
    // serial), l[2] the window.
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = serial;
    e.xclient.data.l[2] = static_cast<long>(w);
    const auto start = std::chrono::steady_clock::now();
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    const auto end = start + std::chrono::milliseconds(timeout_ms);
    for (;;)
    {
        // Every pending event is read. Only a ClientMessage with WM_PROTOCOLS, _NET_WM_PING and
        // this serial ends the wait, giving the round trip in milliseconds; other events are
        // dropped.
        while (XPending(d) > 0)
        {
            XEvent r;
            XNextEvent(d, &r);
            if (r.type == ClientMessage && r.xclient.message_type == protocols &&
                static_cast<Atom>(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == serial)
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return -1;
        // Sleeps in poll on the X connection until data arrives or the deadline passes. The +1 ms
        // makes up for the truncated millisecond count, so poll does not wake just short of the
        // deadline.
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
    }
}
} // namespace e2e

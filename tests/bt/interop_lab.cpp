/*
 * Helpers that run real BitTorrent programs in a throwaway Linux network namespace. netns_lab
 * creates the namespace with `ip netns add`, starts each child through `ip netns exec`, and
 * records every pid it starts. Those pids let wait_exit and stop act on them, and let the
 * destructor kill whatever is left before deleting the namespace. The free functions build command
 * lines for the clients, start the delay line and opentracker, and query trackers and Transmission
 * from inside the lab. Queries that open sockets do it from a short-lived thread that joins the
 * namespace through enter_from_thread, so the rest of the process stays in its own namespace.
 * make_torrent_file and write_random_file prepare the data being shared.
 */
#include "tests/bt/interop_lab.h"

#include "bt/bencode.h"
#include "bt/metafile.h"
#include "support/qor_digest.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace btinterop
{
namespace
{
// Added to the pid in each name, so several labs in one process get distinct namespaces.
std::atomic<unsigned> g_lab_counter{0};

// Shared by both aria2 command lines: DHT, local discovery, peer exchange and IPv6 are switched
// off, and the periodic summary and most console output are silenced.
const std::vector<std::string> ARIA2_FLAGS = {
    "--enable-dht=false",  "--enable-dht6=false",  "--bt-enable-lpd=false",   "--enable-peer-exchange=false",
    "--disable-ipv6=true", "--summary-interval=0", "--console-log-level=warn"};

} // namespace

netns_lab::netns_lab()
{
    // Every failure path leaves m_ok false. The destructor then deletes nothing and start refuses
    // to run anything.
    if (geteuid() != 0)
    {
        m_why_not = "network namespaces need root";
        return;
    }
    // For example, pid 1234 gives "ombrix-bt-1234-0" for its first lab and "ombrix-bt-1234-1" for
    // the next.
    m_name = "ombrix-bt-" + std::to_string(getpid()) + "-" + std::to_string(g_lab_counter++);
    if (testutil::run_command("ip netns add " + m_name + " 2>/dev/null") != 0)
    {
        m_why_not = "ip netns add failed";
        return;
    }
    if (testutil::run_command("ip netns exec " + m_name + " ip link set lo up") != 0)
    {
        m_why_not = "loopback in the namespace could not be brought up";
        // Deleted here because the destructor only deletes namespaces whose creation finished.
        testutil::run_command("ip netns del " + m_name);
        return;
    }
    m_ok = true;
}

netns_lab::~netns_lab()
{
    // Every call to stop removes the pid from m_running, whether or not the process was reaped, so
    // this loop always ends.
    while (!m_running.empty())
        stop(m_running.back(), SIGKILL, 2000);
    if (m_ok)
        testutil::run_command("ip netns del " + m_name);
}

pid_t netns_lab::start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_path)
{
    // Without a namespace nothing is spawned and the caller gets -1, the same as a failed spawn.
    if (!m_ok)
        return -1;
    std::vector<std::string> full = {"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    pid_t pid = testutil::spawn_logged(full, cwd, log_path, false);
    if (pid < 0)
        return -1;
    // Recorded so that wait_exit and stop accept this pid and the destructor kills it.
    m_running.push_back(pid);
    return pid;
}

int netns_lab::wait_exit(pid_t pid, unsigned timeout_ms)
{
    // A pid this lab did not start, or one already reaped, gives -1 at once without waiting.
    if (std::find(m_running.begin(), m_running.end(), pid) == m_running.end())
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;)
    {
        int status = 0;
        // Polls without blocking every 20 ms until the deadline. A timeout of 0 checks exactly
        // once.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            m_running.erase(std::find(m_running.begin(), m_running.end(), pid));
            // Killed processes map to 128 plus the signal, as a shell reports them. SIGTERM gives
            // 143, which is still non-negative, so stop treats it as ended.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // If waitpid fails, the pid stays in m_running. stop removes it in that case.
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void netns_lab::stop(pid_t pid, int sig, unsigned timeout_ms)
{
    if (std::find(m_running.begin(), m_running.end(), pid) == m_running.end())
        return;
    kill(pid, sig);
    // Any result of zero or more means the child was reaped and wait_exit already removed it.
    if (wait_exit(pid, timeout_ms) >= 0)
        return;
    kill(pid, SIGKILL);
    // If even SIGKILL is not reaped within 5 s, the pid is dropped anyway so it is never waited on
    // again.
    if (wait_exit(pid, 5000) < 0)
        m_running.erase(std::find(m_running.begin(), m_running.end(), pid));
}

bool netns_lab::enter_from_thread() const
{
    // `ip netns add` creates this file. setns changes only the calling thread, so callers enter
    // from a dedicated thread.
    int fd = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

bool can_make_links(std::string& why_not)
{
    // Opening the TUN device is enough to show it is usable; the descriptor is closed straight
    // away.
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        why_not = std::string("/dev/net/tun: ") + strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

pid_t start_delay_line(netns_lab& far, const netns_lab& near, unsigned rtt_ms, const std::string& log_path,
                       std::string& err)
{
    const std::string bin = testutil::binary_dir() + "/bench/net/delay_line";
    // The line runs inside far and is given both namespace names and the round trip. Because far
    // started it, far's destructor kills it.
    pid_t pid = far.start({bin, far.name(), near.name(), std::to_string(rtt_ms)}, "/", log_path);
    if (pid < 0)
    {
        err = "cannot start " + bin;
        return -1;
    }
    // The devices exist once it says so; only then can they get addresses.
    for (int i = 0; testutil::read_file(log_path).find("ready") == std::string::npos; ++i)
    {
        if (i == 400 || far.wait_exit(pid, 50) >= 0)
        {
            far.stop(pid);
            err = "the delay line did not start: " + testutil::read_file(log_path);
            return -1;
        }
    }
    // Gives dl0 in one namespace its address on a /24 and an MTU of 9000, then sets it up. This
    // uses `ip -n`, so no thread has to enter the namespace.
    auto bring_up = [](const netns_lab& lab, const char* ip)
    {
        const std::string ip_n = "ip -n " + lab.name() + " ";
        return testutil::run_command(ip_n + "addr add " + ip + "/24 dev dl0 && " + ip_n + "link set dl0 mtu 9000 up") ==
               0;
    };
    // Short-circuit: near is not configured when far fails. Either failure kills the line.
    if (!bring_up(far, LINK_FAR_IP) || !bring_up(near, LINK_NEAR_IP))
    {
        far.stop(pid);
        err = "cannot bring up the ends of the delay line";
        return -1;
    }
    return pid;
}

pid_t start_opentracker(netns_lab& lab, const std::string& dir, unsigned port,
                        const std::vector<std::string>& info_hashes, const std::string& bind_ip)
{
    // One info hash per line, which is the whitelist read through -w below.
    std::string list;
    for (const std::string& h : info_hashes)
        list += h + "\n";
    testutil::write_file(dir + "/whitelist.txt", list);
    // It drops to nobody and reads the list from inside its chroot.
    testutil::run_command("chmod 755 '" + dir + "'; chmod 644 '" + dir + "/whitelist.txt'");
    const std::string p = std::to_string(port);
    // The same port serves TCP (-p) and UDP (-P). The log goes to dir's parent, outside the
    // chroot.
    return lab.start({"opentracker", "-i", bind_ip, "-p", p, "-P", p, "-d", dir, "-w", "whitelist.txt"}, dir,
                     dir + "/../opentracker.log");
}

std::vector<std::string> aria2_seeder(const std::string& torrent, const std::string& data_dir, unsigned port,
                                      const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"aria2c"};
    // Order: shared flags, then the caller's extras, then fixed options, with the torrent last.
    // That lets callers insert options just before the final element.
    a.insert(a.end(), ARIA2_FLAGS.begin(), ARIA2_FLAGS.end());
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"--dir=" + data_dir, "--bt-seed-unverified=true", "--seed-ratio=0.0",
                       "--listen-port=" + std::to_string(port), torrent});
    return a;
}

std::vector<std::string> aria2_leecher(const std::string& torrent, const std::string& dir, unsigned port,
                                       const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"aria2c"};
    a.insert(a.end(), ARIA2_FLAGS.begin(), ARIA2_FLAGS.end());
    a.insert(a.end(), extra.begin(), extra.end());
    // --seed-time=0 makes aria2 exit once the download is complete, which is the exit the tests
    // wait for.
    a.insert(a.end(), {"--dir=" + dir, "--seed-time=0", "--file-allocation=none",
                       "--listen-port=" + std::to_string(port), torrent});
    return a;
}

std::vector<std::string> libtorrent_client(const std::string& mode, const std::string& torrent, const std::string& dir,
                                           unsigned port, const std::vector<std::string>& extra,
                                           const std::string& address)
{
    // Positional arguments in the order lt_client.py reads them; extra options follow.
    std::vector<std::string> a = {"/usr/bin/python3",
                                  testutil::source_dir() + "/tests/bt/lt_client.py",
                                  mode,
                                  torrent,
                                  dir,
                                  address,
                                  std::to_string(port),
                                  "600"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::vector<std::string> ombrix_torrent(const std::string& torrent, const std::string& dir, unsigned port,
                                        const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {testutil::binary_dir() + "/tools/ombrix-torrent/ombrix-torrent",
                                  "--log",
                                  "--dir",
                                  dir,
                                  "--port",
                                  std::to_string(port)};
    a.insert(a.end(), extra.begin(), extra.end());
    // The torrent or magnet goes after every option.
    a.push_back(torrent);
    return a;
}

namespace
{
// One count of the tracker's scrape answer for the torrent.
int tracker_count(const netns_lab& lab, unsigned port, const std::string& info_hash_hex, const std::string& key)
{
    std::string query;
    // Percent-encodes each byte, so "ab12" becomes "%ab%12". A trailing odd digit is dropped.
    for (size_t i = 0; i + 1 < info_hash_hex.size(); i += 2)
        query += "%" + info_hash_hex.substr(i, 2);
    std::string answer;
    // Only this thread enters the lab's namespace.
    std::thread asker(
        [&]
        {
            // If entering fails, answer stays empty and the caller gets -1.
            if (!lab.enter_from_thread())
                return;
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            {
                std::string request = "GET /scrape?info_hash=" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
                if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
                {
                    // A 5 s receive timeout keeps a silent tracker from hanging the test.
                    // Otherwise recv runs until the tracker closes the HTTP/1.0 connection.
                    timeval tv{5, 0};
                    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    char buf[2048];
                    ssize_t n;
                    while ((n = recv(s, buf, sizeof buf, 0)) > 0)
                        answer.append(buf, static_cast<size_t>(n));
                }
            }
            close(s);
        });
    asker.join();
    // An empty or non-HTTP reply means the tracker did not answer.
    if (answer.rfind("HTTP/", 0) != 0)
        return -1;
    // A torrent nobody announced yet is not listed at all.
    const std::string field = std::to_string(key.size()) + ":" + key + "i";
    size_t at = answer.find(field);
    if (at == std::string::npos)
        return 0;
    return std::atoi(answer.c_str() + at + field.size());
}
} // namespace

int tracker_seeders(const netns_lab& lab, unsigned port, const std::string& info_hash_hex)
{
    return tracker_count(lab, port, info_hash_hex, "complete");
}

int tracker_leechers(const netns_lab& lab, unsigned port, const std::string& info_hash_hex)
{
    return tracker_count(lab, port, info_hash_hex, "incomplete");
}

std::vector<std::string> transmission_daemon(const std::string& config_dir, unsigned peer_port, unsigned rpc_port,
                                             int encryption)
{
    // The settings file has to be written before the daemon starts; the returned argv keeps it in
    // the foreground with -f and points it at config_dir with -g.
    testutil::run_command("mkdir -p '" + config_dir + "'");
    testutil::write_file(config_dir + "/settings.json", "{\n"
                                                        "  \"bind-address-ipv4\": \"127.0.0.1\",\n"
                                                        "  \"peer-port\": " +
                                                            std::to_string(peer_port) +
                                                            ",\n"
                                                            "  \"peer-port-random-on-start\": false,\n"
                                                            "  \"rpc-bind-address\": \"127.0.0.1\",\n"
                                                            "  \"rpc-port\": " +
                                                            std::to_string(rpc_port) +
                                                            ",\n"
                                                            "  \"rpc-authentication-required\": false,\n"
                                                            "  \"rpc-whitelist-enabled\": false,\n"
                                                            "  \"rpc-host-whitelist-enabled\": false,\n"
                                                            "  \"dht-enabled\": false,\n"
                                                            "  \"pex-enabled\": false,\n"
                                                            "  \"lpd-enabled\": false,\n"
                                                            "  \"utp-enabled\": false,\n"
                                                            "  \"port-forwarding-enabled\": false,\n"
                                                            "  \"encryption\": " +
                                                            std::to_string(encryption) +
                                                            ",\n"
                                                            "  \"ratio-limit-enabled\": false,\n"
                                                            "  \"idle-seeding-limit-enabled\": false,\n"
                                                            "  \"speed-limit-up-enabled\": false,\n"
                                                            "  \"speed-limit-down-enabled\": false,\n"
                                                            "  \"start-added-torrents\": true,\n"
                                                            "  \"message-level\": 2\n"
                                                            "}\n");
    return {"transmission-daemon", "-f", "-g", config_dir};
}

std::string transmission_remote(const netns_lab& lab, unsigned rpc_port, const std::string& args, int* status)
{
    // Goes through the shell, so args must be quoted shell words. stderr is merged into the
    // returned output.
    return testutil::command_output("ip netns exec " + lab.name() + " transmission-remote 127.0.0.1:" +
                                        std::to_string(rpc_port) + " " + args + " 2>&1",
                                    status);
}

bool transmission_add(const netns_lab& lab, unsigned rpc_port, const std::string& torrent, const std::string& dir)
{
    // Up to 100 tries 100 ms apart, while the daemon's RPC port may not be open yet. Success needs
    // both a zero status and "success" in the output.
    for (int i = 0; i < 100; ++i)
    {
        int status = -1;
        std::string out = transmission_remote(lab, rpc_port, "-a '" + torrent + "' -w '" + dir + "'", &status);
        if (status == 0 && out.find("success") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool transmission_done(const netns_lab& lab, unsigned rpc_port)
{
    // Any torrent listed as 100% counts, which is why the daemon should hold only one.
    return transmission_remote(lab, rpc_port, "-t all -i").find("Percent Done: 100%") != std::string::npos;
}

bool wait_for_seeders(const netns_lab& lab, unsigned port, const std::string& info_hash_hex, int seeders,
                      unsigned timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A tracker that does not answer returns -1, which is below any target, so waiting continues.
    // With seeders 0, this returns as soon as the tracker answers.
    while (tracker_seeders(lab, port, info_hash_hex) < seeders)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::vector<std::string> ctorrent_leecher(const std::string& torrent, unsigned port)
{
    return {"ctorrent", "-i", "127.0.0.2", "-I", "127.0.0.2", "-p", std::to_string(port), "-e", "0", torrent};
}

bool make_torrent_file(const std::string& path, const std::string& torrent, const std::string& announce,
                       unsigned piece_log, std::string& info_hash_hex)
{
    // piece_log is passed as mktorrent's -l; 16 gives 65536-byte pieces.
    if (testutil::run_command("mktorrent -a '" + announce + "' -l " + std::to_string(piece_log) + " -o '" + torrent +
                              "' '" + path + "' >/dev/null 2>&1") != 0)
        return false;
    std::string meta = testutil::read_file(torrent);
    bencode codec;
    unsigned pos = 0;
    bencode_val root = codec.decode_r(meta.data(), static_cast<unsigned>(meta.size()), pos);
    metafile mf;
    if (!codec.metafile_parse(&mf, &root))
        return false;
    // The info hash is the SHA-1 of the info dictionary's exact bytes [begin, end) in the file,
    // with no re-encoding. Any re-encoding could change the hash.
    std::string hash = qor_digest::of(qor_digest::SHA1, meta.substr(mf.info.begin, mf.info.end - mf.info.begin));
    // 20 digest bytes become 40 hexadecimal digits, the form opentracker's whitelist and the
    // scrape helpers take.
    info_hash_hex = qorm::bin2hex(reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
    return true;
}

void write_random_file(const std::string& path, size_t size, unsigned seed)
{
    std::string data(size, '\0');
    // The state comes from the seed alone, so the same seed and size always give the same bytes.
    uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each byte is the low 8 bits of the state after one xorshift step.
        data[i] = static_cast<char>(x);
    }
    testutil::write_file(path, data);
}

bool have_program(const std::string& name)
{
    // `command -v` runs in the shell and succeeds only if the name resolves to a command.
    return testutil::run_command("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool have_python_libtorrent()
{
    // Checks the same /usr/bin/python3 that libtorrent_client runs.
    return testutil::run_command("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") == 0;
}
} // namespace btinterop

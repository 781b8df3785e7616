// Real BitTorrent programs for the interoperability tests: a network
// namespace that has only its loopback interface, the processes started in
// it (each stopped by its pid), and the command lines of opentracker, aria2,
// python3-libtorrent and our own ombrix-torrent; for the tests that need
// internet latency, a delay line joining two such namespaces. Everything is
// removed when the lab goes away, also when a test fails half-way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace btinterop
{
class netns_lab
{
public:
    netns_lab();
    ~netns_lab();
    netns_lab(const netns_lab&) = delete;
    netns_lab& operator=(const netns_lab&) = delete;

    // False (with why_not) when no namespace could be made (not root, no ip).
    bool ok() const { return m_ok; }
    const std::string& why_not() const { return m_why_not; }
    const std::string& name() const { return m_name; }

    // Starts argv inside the namespace in cwd, with stdout and stderr going
    // to log_path and no stdin; -1 on failure.
    pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_path);
    // Waits up to timeout_ms for the process to end; its exit status, or -1
    // when it is still running (or was not ours).
    int wait_exit(pid_t pid, unsigned timeout_ms);
    // Sends sig and waits up to timeout_ms, then kills it.
    void stop(pid_t pid, int sig = 15, unsigned timeout_ms = 5000);

    // Makes the calling thread's sockets live inside the namespace.
    bool enter_from_thread() const;

private:
    bool m_ok = false;
    std::string m_why_not;
    std::string m_name;
    std::vector<pid_t> m_running;
};

// A link with internet latency between two labs: the device "dl0" in each,
// joined by the delay line (bench/net/delay_line.cpp), which holds every
// packet for half the round trip each way. The addresses belong to the
// benchmarking range, routed nowhere but between the two.
constexpr const char* LINK_FAR_IP = "198.18.0.1";
constexpr const char* LINK_NEAR_IP = "198.18.0.2";
// False (with why_not) when this machine offers no TUN device to the line.
bool can_make_links(std::string& why_not);
// Starts the line between far and near at rtt_ms round trip and brings both
// ends up with their addresses. The line runs as a process of far's, so far
// stops it with its others. Its pid, or -1 with why in err.
pid_t start_delay_line(netns_lab& far, const netns_lab& near, unsigned rtt_ms, const std::string& log_path,
                       std::string& err);

// opentracker on bind_ip:port that accepts only these info hashes (40
// hexadecimal digits each); dir becomes its chroot. Whatever it binds to,
// the scrape helpers below reach it on 127.0.0.1 of its lab, so a tracker
// for peers across a link binds to 0.0.0.0.
pid_t start_opentracker(netns_lab& lab, const std::string& dir, unsigned port,
                        const std::vector<std::string>& info_hashes, const std::string& bind_ip = "127.0.0.1");
std::vector<std::string> aria2_seeder(const std::string& torrent, const std::string& data_dir, unsigned port,
                                      const std::vector<std::string>& extra = {});
std::vector<std::string> aria2_leecher(const std::string& torrent, const std::string& dir, unsigned port,
                                       const std::vector<std::string>& extra = {});
// python3-libtorrent through the system's own interpreter; mode "seed" or
// "leech" (which ends with status 0 once complete); address "[::1]" for
// IPv6. torrent may be a magnet URI; extra: lt_client.py's options
// (--connect IP:PORT, --need-pex).
std::vector<std::string> libtorrent_client(const std::string& mode, const std::string& torrent, const std::string& dir,
                                           unsigned port, const std::vector<std::string>& extra = {},
                                           const std::string& address = "127.0.0.1");
std::vector<std::string> ombrix_torrent(const std::string& torrent, const std::string& dir, unsigned port,
                                        const std::vector<std::string>& extra = {});

// The seeders the tracker on 127.0.0.1:port lists for the torrent (its
// scrape answer's "complete"), asked from inside the lab; -1 when it does
// not answer. tracker_leechers: its "incomplete".
int tracker_seeders(const netns_lab& lab, unsigned port, const std::string& info_hash_hex);
int tracker_leechers(const netns_lab& lab, unsigned port, const std::string& info_hash_hex);
// Waits up to timeout_ms until the tracker lists at least `seeders` seeders,
// so a client started next learns of them from its first announce.
bool wait_for_seeders(const netns_lab& lab, unsigned port, const std::string& info_hash_hex, int seeders,
                      unsigned timeout_ms = 60000);
// Transmission's daemon with its settings in config_dir (written here):
// peers on 127.0.0.1:peer_port, its remote control on 127.0.0.1:rpc_port,
// no DHT, peer exchange, local discovery, uTP or port mapping; its
// "encryption" setting as given (0 allows plain, 1 prefers encryption, 2
// requires it). It never dials a loopback peer the tracker names, so as a
// leecher it must be dialled.
std::vector<std::string> transmission_daemon(const std::string& config_dir, unsigned peer_port, unsigned rpc_port,
                                             int encryption = 0);
// transmission-remote against that daemon, inside the lab, with `args`
// (shell words); its output, and its status in *status.
std::string transmission_remote(const netns_lab& lab, unsigned rpc_port, const std::string& args,
                                int* status = nullptr);
// Adds the torrent with its data in dir, retrying while the daemon starts.
bool transmission_add(const netns_lab& lab, unsigned rpc_port, const std::string& torrent, const std::string& dir);
// The torrent of the daemon (its only one) is complete.
bool transmission_done(const netns_lab& lab, unsigned rpc_port);

// ctorrent, which drops peers of its own address: it runs on 127.0.0.2 and
// downloads into dir (its working directory).
std::vector<std::string> ctorrent_leecher(const std::string& torrent, unsigned port);

// mktorrent over path (a file or a directory), with pieces of 2^piece_log
// bytes; the info hash in hexadecimal.
bool make_torrent_file(const std::string& path, const std::string& torrent, const std::string& announce,
                       unsigned piece_log, std::string& info_hash_hex);
// Files of pseudo-random bytes, the same for the same seed.
void write_random_file(const std::string& path, size_t size, unsigned seed);
bool have_program(const std::string& name);
bool have_python_libtorrent();
} // namespace btinterop

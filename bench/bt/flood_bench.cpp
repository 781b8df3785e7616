// Hostile loads on the engine, in this process, all on loopback:
//   flood_bench tracker         one announce answered with 170,000 compact
//                               peers (just inside the 1 MiB body cap)
//   flood_bench requests SECS   a leecher that never reads and keeps sending
//                               valid requests to our seed
//   flood_bench idle COUNT      COUNT connections to our port that never say
//                               a word (made by a child process)
// Each prints one line of figures: the longest single step, memory, and for
// the idle flood the descriptors the engine holds.
#include "bt/peer_wire.h"
#include "bt/qor_torrent.h"
#include "bt/torrent_group.h"
#include "net/qor_net.h"
#include "support/qor_digest.h"
#include "support/qor_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// VmRSS or VmHWM of this process, KiB.
long status_kb(const char* field)
{
    // Finds the line by prefix (rfind at 0 is a starts-with test) and parses the number after the
    // field name and one more character; atol skips the padding spaces and stops at " kB". Returns
    // -1 when the field is missing.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + strlen(field) + 1);
    return -1;
}

size_t open_descriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    // readdir also returns "." and "..", so two entries are taken off. The descriptor that opendir
    // holds is still counted.
    return n > 2 ? n - 2 : 0;
}

std::string bstr(const std::string& s)
{
    // Bencodes a byte string as length, colon and bytes: "data.bin" becomes "8:data.bin".
    return std::to_string(s.size()) + ":" + s;
}

// A one-file torrent over data written into dir.
std::string make_torrent(const std::string& dir, const std::string& data, uint32_t piece, const std::string& announce)
{
    std::ofstream(dir + "/data.bin", std::ios::binary) << data;
    std::string pieces;
    // One SHA-1 per piece; substr clamps the last piece, so a short tail gets its own hash.
    for (size_t at = 0; at < data.size(); at += piece)
        pieces += qor_digest::of(qor_digest::SHA1, data.substr(at, piece));
    // The keys are in sorted order, as bencode dictionaries require: announce, then info; inside
    // info, length, name, piece length and pieces.
    return "d8:announce" + bstr(announce) + "4:infod6:lengthi" + std::to_string(data.size()) + "e4:name" +
           bstr("data.bin") + "12:piece lengthi" + std::to_string(piece) + "e6:pieces" + bstr(pieces) + "ee";
}

std::string temp_dir()
{
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/flood-bench-XXXXXX";
    // Falls back to /tmp itself when mkdtemp fails.
    return mkdtemp(&tmpl[0]) ? tmpl : "/tmp";
}

int listen_loopback(uint16_t& port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel pick a free one, which is read back through getsockname.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0)
        return -1;
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// Times one engine update with both rate limits off and keeps the longest time seen in longest_ms.
// It returns the update's result.
bool step(qor_torrent& t, double& longest_ms)
{
    unsigned up = 0, down = 0;
    bool busy = false;
    std::string err;
    auto start = clock_type::now();
    bool ok = t.update(qor_torrent::UNLIMITED, qor_torrent::UNLIMITED, up, down, busy, err);
    longest_ms = std::max(longest_ms, ms_since(start));
    return ok;
}

void send_all(int s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; any error or close simply ends
        // the send.
        ssize_t n = send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

int tracker_flood()
{
    // 170,000 six-byte entries make 1,020,000 bytes of peers, and the body is a few dozen bytes
    // more, below 1,048,576.
    const uint32_t count = 170000;
    std::string peers;
    // i is spread over the last three octets of 127.x.y.z, so every address is distinct; each
    // entry ends with the same two port bytes.
    for (uint32_t i = 1; i <= count; ++i)
        peers += std::string{
            '\x7f', static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i), '\x1a', '\xe1'};
    const std::string body = "d8:intervali1800e5:peers" + bstr(peers) + "e";
    uint16_t port = 0;
    int listener = listen_loopback(port);
    std::thread tracker(
        [&]
        {
            // Serves a single connection: it reads until the blank line that ends the HTTP
            // headers, then sends the whole body and closes.
            int s = accept(listener, nullptr, nullptr);
            std::string request;
            char buf[4096];
            ssize_t n;
            while (request.find("\r\n\r\n") == std::string::npos && (n = recv(s, buf, sizeof buf, 0)) > 0)
                request.append(buf, static_cast<size_t>(n));
            send_all(s, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            close(s);
        });

    std::string dir = temp_dir();
    std::string meta =
        make_torrent(dir, std::string(16384, 'd'), 16384, "http://127.0.0.1:" + std::to_string(port) + "/a");
    // Memory is sampled before the torrent exists, so peak_kb below is the growth of the
    // high-water mark over this point.
    long rss_before = status_kb("VmRSS:");
    qor_torrent t(6881, "-OL0001-", "bench");
    std::string err;
    if (!t.open(meta.data(), static_cast<unsigned>(meta.size()), dir, err))
        return fprintf(stderr, "open: %s\n", err.c_str()), 1;
    double longest = 0;
    auto start = clock_type::now();
    bool started = false;
    // The announce counts as done once the tracker update state has left zero and come back to it.
    // The ten-minute bound ends a run that never gets there.
    while (ms_since(start) < 600000)
    {
        step(t, longest);
        started = started || t.get_tracker_update_state() != 0;
        if (started && t.get_tracker_update_state() == 0)
            break;
    }
    double total = ms_since(start);
    tracker.join();
    close(listener);
    printf("tracker peers=%u body_bytes=%zu longest_step_ms=%.1f announce_ms=%.1f peak_kb=%ld pending=%zu\n", count,
           body.size(), longest, total, status_kb("VmHWM:") - rss_before, t.get_pending_count());
    return 0;
}

int request_flood(int seconds)
{
    std::string dir = temp_dir();
    // Four 16 KiB pieces, which the engine will serve.
    std::string meta = make_torrent(dir, std::string(4 * 16384, 'd'), 16384, "http://127.0.0.1:1/a");
    qor_torrent t(6881, "-OL0001-", "bench");
    std::string err;
    if (!t.open(meta.data(), static_cast<unsigned>(meta.size()), dir, err))
        return fprintf(stderr, "open: %s\n", err.c_str()), 1;
    double longest = 0;
    // Steps until the engine has checked the data, so that it holds every piece before the peer
    // arrives.
    while (!t.is_file_verify_complete())
        step(t, longest);
    int sv[2];
    // sv[0] goes to the engine as an incoming peer whose handshakes are already in `in` and `out`;
    // the leecher thread writes on sv[1] and never reads it.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    incoming_peer in;
    in.ip = "127.0.0.1";
    in.port = 40000;
    in.sock = sv[0];
    in.in = make_handshake(t.get_info_hash(), "-XX0001-neverreads00");
    in.out = t.create_handshake();
    t.take_incoming_peer(in);

    std::atomic<bool> stop{false};
    std::thread leecher(
        [&]
        {
            // Prefixes each message with its 4-byte big-endian length. The one-byte bitfield is
            // zero, so the leecher claims none of the four pieces, then says it is interested.
            auto framed = [](const std::string& body) { return uint2bige32(uint32_t(body.size())) + body; };
            send_all(sv[1], framed(std::string(1, char(MSG_BITFIELD)) + std::string(1, '\0')) +
                                framed(make_simple_msg(MSG_INTERESTED)));
            std::string burst;
            // The 256 requests cycle over pieces 0 to 3, each asking for the whole 16 KiB block at
            // offset 0. The burst is resent until stop is set.
            for (int i = 0; i < 256; ++i)
                burst += framed(make_block_msg(MSG_REQUEST, i % 4, 0, 16384));
            while (!stop)
                send_all(sv[1], burst);
        });
    // The seed unchokes the newcomer at its next regular choking pass.
    auto start = clock_type::now();
    while (ms_since(start) < 30000 && !(t.get_peer_count() == 1 && t.get_peers()[0]->m_am_unchoking))
        step(t, longest);
    long rss_start = status_kb("VmRSS:");
    auto flood_start = clock_type::now();
    // Resets longest so that the verify and unchoke steps are not counted in the flood figure.
    longest = 0;
    size_t most_queued = 0;
    // Ends early if the engine drops the peer; connected=0 in the output then shows it.
    while (ms_since(flood_start) < seconds * 1000.0 && t.get_peer_count() == 1)
    {
        step(t, longest);
        // The largest request queue the peer reached shows how much the engine keeps while nothing
        // is read.
        most_queued = std::max(most_queued, t.get_peers()[0]->m_requests.size());
    }
    double secs = ms_since(flood_start) / 1000.0;
    long rss_end = status_kb("VmRSS:");
    stop = true;
    // Shutting down sv[1] makes a send that is blocked on a full buffer return, so the thread sees
    // stop and can be joined.
    shutdown(sv[1], SHUT_RDWR);
    leecher.join();
    // Growth is in MiB per second: 2048 KiB over 10 s prints 0.20. Here peak_kb is the absolute
    // high-water mark.
    printf("requests seconds=%.1f growth_mb_per_s=%.2f queued_max=%zu longest_step_ms=%.2f connected=%d peak_kb=%ld\n",
           secs, (rss_end - rss_start) / 1024.0 / secs, most_queued, longest, int(t.get_peer_count()),
           status_kb("VmHWM:"));
    close(sv[1]);
    return 0;
}

int idle_flood(int count)
{
    // The usual default soft limit, as a loader started from a desktop has.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit lowered = limit;
    // Caps the soft limit at 1024, or at the hard limit if that is lower. When FLOOD_RAISE_LIMIT
    // is set, it is raised again, and the limit is re-read so that soft_limit reports what the
    // engine had.
    lowered.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
    bool raised = getenv("FLOOD_RAISE_LIMIT") != nullptr;
    if (raised)
        raise_descriptor_limit();
    getrlimit(RLIMIT_NOFILE, &limit);

    uint16_t port = 0;
    // The listener is opened and closed only to learn a free port, which the group then binds.
    close(listen_loopback(port));
    qor_torrent_group g;
    if (!g.initialize(port, "127.0.0.1"))
        return fprintf(stderr, "cannot listen on %u\n", port), 1;
    std::string dir = temp_dir();
    std::string meta = make_torrent(dir, std::string(16384, 'd'), 16384, "http://127.0.0.1:1/a");
    std::string hash, err;
    g.open(meta.data(), static_cast<unsigned>(meta.size()), dir, "-OL0001-", "bench", hash, err);

    // The connections come from a forked child, so their descriptors count neither against this
    // process's limit nor in open_descriptors.
    pid_t child = fork();
    if (child == 0)
    {
        // The child needs a limit high enough for count sockets of its own.
        raise_descriptor_limit();
        std::vector<int> socks;
        for (int i = 0; i < count; ++i)
        {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            // A non-blocking connect returns at once. With 2 ms between connections, COUNT
            // connections take about 2 * COUNT ms.
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socks.push_back(s);
            usleep(2000);
        }
        // The child holds every socket open and silent until the parent kills it.
        pause();
        _exit(0);
    }
    size_t most = 0;
    size_t most_handshaking = 0;
    double longest = 0;
    auto start = clock_type::now();
    // The loop covers the child's dialling time plus 3 s: COUNT 1500 gives 6000 ms.
    while (ms_since(start) < count * 2.0 + 3000)
    {
        bool busy = false;
        auto t0 = clock_type::now();
        g.update(busy, err);
        longest = std::max(longest, ms_since(t0));
        most = std::max(most, open_descriptors());
        most_handshaking = std::max(most_handshaking, g.get_handshaking_count());
        usleep(1000);
    }
    // Opening a file after the flood shows whether the process still had a descriptor to spare.
    FILE* f = fopen("/dev/null", "r");
    bool file_ok = f != nullptr;
    if (f)
        fclose(f);
    // waitpid reaps the killed child.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    printf("idle connections=%d soft_limit=%llu descriptors_max=%zu handshaking_max=%zu longest_step_ms=%.2f "
           "file_open_after=%s peak_kb=%ld\n",
           count, static_cast<unsigned long long>(limit.rlim_cur), most, most_handshaking, longest,
           file_ok ? "ok" : "failed", status_kb("VmHWM:"));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    net_init();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tracker")
        return tracker_flood();
    if (mode == "requests")
        return request_flood(argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "idle")
        return idle_flood(argc > 2 ? std::atoi(argv[2]) : 1500);
    fprintf(stderr, "usage: flood_bench tracker | requests SECONDS | idle COUNT\n");
    return 2;
}

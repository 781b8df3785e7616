/*
 * Serves the port test and help pages from one background thread that the constructor starts once
 * the listening socket is ready. run() polls a wake pipe, the listener and one entry per
 * connection. Each connection moves from READING through on_request, optionally into PROBING (a
 * non-blocking connect back to the caller), then into WRITING and DRAINING until its deadline
 * closes it. The failure record, the answer counts and the loop's failure text are read from other
 * threads, so every access takes m_mutex. port_test gives the same answers synchronously through
 * the same may_test and record_result.
 */
#include "tools/porttest-page/porttest_page.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
// A head with no blank line yet gets 413 once it passes this size. The check follows a read, so
// the buffer can exceed it by up to one 4096-byte read.
const size_t MAX_REQUEST = 8192;
// Sending an answer, and reading what the client still sends after it (so
// that closing does not reset the connection before the answer is read).
const uint64_t WRITE_LIMIT_MS = 3000;
const uint64_t DRAIN_LIMIT_MS = 1000;
// A client that keeps sending more than this during the drain is closed at once instead of waiting
// out DRAIN_LIMIT_MS.
const size_t DRAIN_MAX = 64 * 1024;
// Remembered failures beyond this many push out the oldest.
const size_t MAX_REMEMBERED = 4096;

// Uses the steady clock, so deadlines and failure stamps do not move when the wall clock is
// changed.
uint64_t now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Truncated to whole seconds, so a remembered failure can expire up to a second early. For
// example, a failure at 1000.9 s is stamped 1000 and is tested again at 1600.0.
uint64_t now_s()
{
    return now_ms() / 1000;
}

// A non-blocking connect to ip:port under way: the socket, or -1 when it
// failed at once; connected tells whether it is already done.
int start_connect(const std::string& ip, unsigned port, bool& connected)
{
    connected = false;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
    {
        close(s);
        return -1;
    }
    // The connect can succeed at once. EINPROGRESS means the outcome arrives later and is read
    // through SO_ERROR once the socket polls writable.
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        connected = true;
    else if (errno != EINPROGRESS)
    {
        close(s);
        return -1;
    }
    return s;
}

// After the socket polls writable, SO_ERROR holds the connect's outcome: zero means connected, and
// anything else (refused, unreachable) counts as failure, as does getsockopt itself failing.
bool connect_finished_well(int s)
{
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// The blocking form used by port_test. It waits in poll up to timeout_ms; a timeout (poll returns
// 0) or an error counts as not connected. The socket is closed either way, since only reachability
// is tested.
bool connect_back(const std::string& ip, unsigned port, unsigned timeout_ms)
{
    bool connected = false;
    int s = start_connect(ip, port, connected);
    if (s < 0)
        return false;
    if (!connected)
    {
        pollfd p = {s, POLLOUT, 0};
        connected = poll(&p, 1, static_cast<int>(timeout_ms)) == 1 && connect_finished_well(s);
    }
    close(s);
    return connected;
}

// An exact Content-Length with Connection: close lets the client read the whole body and then
// expect the server to close.
std::string response(const std::string& status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The value of key in a query string "a=1&b=2", or "" when absent.
std::string query_value(const std::string& query, const std::string& key)
{
    size_t pos = 0;
    // The first pair starting with "key=" wins. For "a=1&port=80", "a=1" is skipped, pos becomes 4
    // and "port=80" yields "80". A bare "port" with no '=' does not match. The <= bound also
    // checks the empty pair after a trailing '&'.
    while (pos <= query.size())
    {
        size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(pos, end - pos);
        if (pair.compare(0, key.size() + 1, key + "=") == 0)
            return pair.substr(key.size() + 1);
        pos = end + 1;
    }
    return "";
}

// A port in decimal, 1 to 65535, or 0.
unsigned parse_port(const std::string& text)
{
    // The length limit keeps the arithmetic from overflowing. "65536" passes it and fails the
    // range test, "080" gives 80, and "0" gives 0, the same as invalid.
    if (text.empty() || text.size() > 5)
        return 0;
    unsigned value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? value : 0;
}

std::string help_page(unsigned port)
{
    // With no valid port= in the query, the page names the port in words instead of showing 0.
    std::string p = port ? std::to_string(port) : std::string("your listening port");
    return "<!DOCTYPE html>\n<html><head><title>Slow downloads: incoming connections blocked</title></head>\n"
           "<body><h1>Incoming connections to TCP port " +
           p +
           " are blocked</h1>\n"
           "<p>Other players could not connect to the loader, so it can only use the connections it makes "
           "itself and downloads are slower than they could be.</p>\n"
           "<ul><li>Allow incoming TCP connections to port " +
           p +
           " in your firewall.</li>\n"
           "<li>If you are behind a router, forward TCP port " +
           p +
           " to this computer.</li>\n"
           "<li>Or choose another port in the loader's Preferences (\"BitTorrent Listen Port\") and open "
           "that one.</li></ul>\n</body></html>\n";
}
} // namespace

// One accepted client and its progress. run() keeps these by value in a vector and closes fd and
// probe itself before erasing one.
struct porttest_page::connection
{
    enum state_t
    {
        READING, // the request head
        PROBING, // connecting back to the caller
        WRITING, // the answer
        DRAINING // the answer went; what the client still sends is read and dropped
    };
    int fd = -1;
    std::string ip;
    state_t state = READING;
    // Zero marks the connection to be closed on the loop's next pass.
    uint64_t deadline = 0; // of the current state, in now_ms() time
    std::string in;
    std::string out;
    // Bytes of out already sent; WRITING ends when this reaches out.size().
    size_t sent = 0;
    // Bytes discarded while DRAINING, checked against DRAIN_MAX.
    size_t drained = 0;
    // The connect-back socket while PROBING; -1 otherwise.
    int probe = -1;
};

porttest_page::porttest_page(const options& opts) : m_opts(opts)
{
    if (!m_opts.poll_fn)
        m_opts.poll_fn = [](pollfd* fds, nfds_t n, int timeout) { return poll(fds, n, timeout); };
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets a restarted page bind its port again while old connections linger in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(opts.port);
    if (inet_pton(AF_INET, opts.address.c_str(), &a.sin_addr) != 1)
    {
        m_why_not = "not an IPv4 address: " + opts.address;
        close(s);
        return;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0)
    {
        m_why_not = "cannot listen on " + opts.address + ":" + std::to_string(opts.port) + ": " + strerror(errno);
        close(s);
        return;
    }
    socklen_t len = sizeof a;
    // With port 0 the kernel picks a free port; getsockname reads it back so that host() and
    // port() report the real one.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (pipe2(m_wake, O_CLOEXEC) != 0)
    {
        m_why_not = "cannot make a pipe";
        close(s);
        return;
    }
    // m_listen is set only after every step succeeds, so ok() stays false after any earlier
    // return. The thread starts last, once the members it reads are ready.
    m_listen = s;
    m_thread = std::thread([this] { run(); });
}

porttest_page::~porttest_page()
{
    // One byte on the wake pipe makes the loop's poll report fds[0] readable and break, so join
    // returns. The listener is closed only after the thread has stopped using it.
    if (m_thread.joinable())
    {
        (void)!write(m_wake[1], "x", 1);
        m_thread.join();
    }
    if (m_listen >= 0)
        close(m_listen);
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
}

std::string porttest_page::host() const
{
    // Combines the configured address, as given, with the port actually bound.
    return m_opts.address + ":" + std::to_string(m_port);
}

std::string porttest_page::failure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

porttest_page::answer_counts porttest_page::counts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

bool porttest_page::is_local_address(const std::string& ip)
{
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1)
        return false;
    const uint32_t h = ntohl(a.s_addr);
    return (h >> 24) == 127 || (h >> 24) == 0 || (h >> 16) == 0xa9fe;
}

bool porttest_page::may_test(const std::string& caller_ip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // asked counts every test that reaches this check, including those answered empty. Requests
    // refused for a bad port or a local caller never get here.
    ++m_counts.asked;
    auto it = m_failed.find(caller_ip);
    // With retry_after_s 600, a failure stamped at second 1000 blocks an ask at 1599 (599 < 600)
    // and allows one at 1600.
    if (it != m_failed.end() && now_s() - it->second < m_opts.retry_after_s)
    {
        ++m_counts.not_run;
        return false;
    }
    return true;
}

std::string porttest_page::record_result(const std::string& caller_ip, bool open)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (open)
    {
        ++m_counts.open;
        // A success clears the caller's failure, so its next test runs at once.
        m_failed.erase(caller_ip);
        return "1";
    }
    ++m_counts.blocked;
    // When full, a linear scan finds the entry with the oldest stamp and removes it before the
    // write. This happens even when the caller already has an entry.
    if (m_failed.size() >= MAX_REMEMBERED)
    {
        auto oldest = m_failed.begin();
        for (auto it = m_failed.begin(); it != m_failed.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        m_failed.erase(oldest);
    }
    // Overwrites any earlier stamp, restarting the caller's retry_after period.
    m_failed[caller_ip] = now_s();
    return "0";
}

std::string porttest_page::port_test(const std::string& caller_ip, unsigned port)
{
    // may_test and record_result lock separately, so the blocking connect-back between them does
    // not hold m_mutex.
    if (!may_test(caller_ip))
        return "";
    return record_result(caller_ip, connect_back(caller_ip, port, m_opts.connect_timeout_ms));
}

void porttest_page::respond(connection& c, const std::string& answer, uint64_t now)
{
    // Every answer goes through here. The deadline is reset, so writing gets its own
    // WRITE_LIMIT_MS however long reading or probing took.
    c.state = connection::WRITING;
    c.out = answer;
    c.sent = 0;
    c.deadline = now + WRITE_LIMIT_MS;
}

void porttest_page::start_probe(connection& c, unsigned port, uint64_t now)
{
    bool connected = false;
    c.probe = start_connect(c.ip, port, connected);
    // A connect that fails or succeeds at once is answered without entering PROBING; finish_probe
    // skips closing a -1 socket.
    if (c.probe < 0 || connected)
    {
        finish_probe(c, connected, now);
        return;
    }
    c.state = connection::PROBING;
    // This deadline replaces the request deadline. If it passes, run() finishes the probe as
    // failed and the caller gets "0".
    c.deadline = now + m_opts.connect_timeout_ms;
}

void porttest_page::finish_probe(connection& c, bool open, uint64_t now)
{
    if (c.probe >= 0)
        close(c.probe);
    c.probe = -1;
    // The probe is closed before answering, so a connection holds a probe socket only while
    // PROBING.
    respond(c, response("200 OK", "text/plain", record_result(c.ip, open)), now);
}

void porttest_page::on_request(connection& c, uint64_t now)
{
    // A request line must end in CR LF: a bare LF (HTTP/0.9, or a client
    // that sends LF alone) gets its answer at once rather than a wait for a
    // blank line that will never come.
    const size_t lf = c.in.find('\n');
    // lf == 0 is a line that starts with LF, which has no CR before it.
    if (lf != std::string::npos && (lf == 0 || c.in[lf - 1] != '\r'))
    {
        respond(c, response("400 Bad Request", "text/plain", "bad request\n"), now);
        return;
    }
    // Nothing is answered until the blank line arrives or the buffer passes MAX_REQUEST. A client
    // that stops sending is closed at the request deadline.
    const size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos)
    {
        if (c.in.size() > MAX_REQUEST)
            respond(c, response("413 Request Entity Too Large", "text/plain", "request too large\n"), now);
        return;
    }
    // The CR LF check above guarantees a CR at lf - 1, so this drops it. Headers after the request
    // line are ignored.
    const std::string line = c.in.substr(0, lf - 1);
    // "GET /path?query HTTP/1.1"
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    // Two spaces are needed. compare(0, sp1, "GET") matches only a method of exactly GET, so
    // "GETX" fails.
    if (sp2 == std::string::npos || line.compare(0, sp1, "GET") != 0)
    {
        respond(c, response("400 Bad Request", "text/plain", "bad request\n"), now);
        return;
    }
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    // Parsed for both pages; the help page uses it only in its text.
    unsigned port = parse_port(query_value(query, "port"));
    if (path == "/utils/porttest.php")
    {
        // Checks run in order: bad port, then local caller, then the failure record. Refused
        // requests therefore never reach may_test or its asked count.
        if (port == 0)
            respond(c, response("400 Bad Request", "text/plain", "port=1..65535 expected\n"), now);
        else if (!m_opts.allow_local && is_local_address(c.ip))
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_counts.refused_local;
            }
            respond(c, response("403 Forbidden", "text/plain", "local addresses are not tested\n"), now);
        }
        else if (!may_test(c.ip))
            respond(c, response("200 OK", "text/plain", ""), now);
        else
            start_probe(c, port, now);
    }
    else if (path == "/torrent_firewall.php")
        respond(c, response("200 OK", "text/html; charset=utf-8", help_page(port)), now);
    else
        respond(c, response("404 Not Found", "text/plain", "not found\n"), now);
}

void porttest_page::on_readable(connection& c, uint64_t now)
{
    char buf[4096];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    // Nothing to read this time; the connection keeps its state and is polled again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // Zero is the peer's orderly close; a negative result is any other error.
    if (n <= 0)
    {
        c.deadline = 0; // gone: closed at the next look
        return;
    }
    // While draining, bytes are only counted and dropped, never parsed.
    if (c.state == connection::DRAINING)
    {
        c.drained += static_cast<size_t>(n);
        if (c.drained > DRAIN_MAX)
            c.deadline = 0;
        return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    // The whole buffer is parsed again after each read, which the MAX_REQUEST bound keeps small.
    on_request(c, now);
}

void porttest_page::run()
{
    std::vector<connection> conns;
    std::vector<pollfd> fds;
    // Stores why the loop stopped, for failure(), which main checks every 50 ms.
    auto fail = [&](const std::string& why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = why;
    };
    for (;;)
    {
        uint64_t now = now_ms();
        // Connections whose time is up (or that are gone) are closed; an
        // unfinished connect-back counts as a failed one.
        for (size_t i = 0; i < conns.size();)
        {
            connection& c = conns[i];
            if (c.deadline > now)
            {
                ++i;
                continue;
            }
            if (c.state == connection::PROBING)
            {
                // finish_probe moves the connection to WRITING with a fresh deadline. i is not
                // advanced, so the entry is examined again and now kept.
                finish_probe(c, false, now);
                continue;
            }
            if (c.probe >= 0)
                close(c.probe);
            close(c.fd);
            // Erasing shifts later entries down, so i stays the same.
            conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        }

        fds.clear();
        // fds[0] is the wake pipe and fds[1] the listener, so after the poll conns[i] matches
        // fds[i + 2].
        fds.push_back({m_wake[0], POLLIN, 0});
        const bool room = conns.size() < m_opts.max_connections;
        // poll ignores a negative fd, so at max_connections nothing is accepted and new clients
        // wait in the listen backlog.
        fds.push_back({room ? m_listen : -1, POLLIN, 0});
        // The timeout is the nearest deadline, capped at one second. With now 5000 and deadlines
        // 5300 and 9000 it is 300 ms; a deadline already past (or 0) gives 0.
        uint64_t next = now + 1000;
        for (const connection& c : conns)
        {
            short events = c.state == connection::WRITING ? POLLOUT : POLLIN;
            if (c.state == connection::PROBING)
                fds.push_back({c.probe, POLLOUT, 0});
            else
                fds.push_back({c.fd, events, 0});
            next = std::min(next, c.deadline);
        }
        const int ready = m_opts.poll_fn(fds.data(), fds.size(), static_cast<int>(next > now ? next - now : 0));
        if (ready < 0)
        {
            // An interrupted poll restarts from the top, which also rechecks deadlines.
            if (errno == EINTR)
                continue;
            fail(std::string("poll failed: ") + strerror(errno));
            break;
        }
        // Any byte on the wake pipe ends the loop; it is never read, since the loop does not run
        // again.
        if (fds[0].revents & POLLIN)
            break;
        now = now_ms();
        // Only the connections polled above; new ones come after them.
        const size_t polled = conns.size();
        for (size_t i = 0; i < polled; ++i)
        {
            connection& c = conns[i];
            const short revents = fds[i + 2].revents;
            if (!revents)
                continue;
            if (c.state == connection::PROBING)
                finish_probe(c, (revents & POLLOUT) && connect_finished_well(c.probe), now);
            else if (c.state == connection::WRITING)
            {
                // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A partial send advances
                // sent and waits for the next POLLOUT.
                const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    c.sent += static_cast<size_t>(n);
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    c.deadline = 0;
                if (c.sent == c.out.size())
                {
                    // The half-close tells the client the answer is complete, while the socket
                    // stays readable for the drain.
                    shutdown(c.fd, SHUT_WR);
                    c.state = connection::DRAINING;
                    c.deadline = now + DRAIN_LIMIT_MS;
                }
            }
            else
                on_readable(c, now);
        }
        if (fds[1].revents & POLLIN)
        {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            // One client is accepted per pass; others remain in the backlog and the listener polls
            // readable again. When descriptors run out, the pause below keeps the still-readable
            // listener from spinning the loop.
            int s = accept4(m_listen, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (s >= 0)
            {
                char ip[INET_ADDRSTRLEN] = {0};
                inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
                // Counts every open connection from this address, draining ones included. At
                // max_per_address the new socket is closed without any answer.
                unsigned same = 0;
                for (const connection& c : conns)
                    same += c.ip == ip;
                if (same >= m_opts.max_per_address)
                    close(s);
                else
                {
                    connection c;
                    c.fd = s;
                    c.ip = ip;
                    // request_timeout_ms runs from the accept until respond or start_probe
                    // replaces the deadline.
                    c.deadline = now + m_opts.request_timeout_ms;
                    conns.push_back(std::move(c));
                }
            }
            else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                usleep(10000); // out of descriptors: the deadlines free some
        }
    }
    // Reached by the wake pipe or a poll failure. Every client and probe socket is closed here;
    // the listener and the pipe are left to the destructor.
    for (connection& c : conns)
    {
        if (c.probe >= 0)
            close(c.probe);
        close(c.fd);
    }
}

#include "tools/porttest-page/porttest_page.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{
const size_t MAX_REQUEST = 8192;
const int REQUEST_WAIT_MS = 5000;
// Remembered failures beyond this many push out the oldest.
const size_t MAX_REMEMBERED = 4096;

uint64_t now_s()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool connect_back(const std::string& ip, unsigned port, unsigned timeout_ms)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = inet_pton(AF_INET, ip.c_str(), &a.sin_addr) == 1;
    if (ok && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ok = false;
        if (errno == EINPROGRESS)
        {
            pollfd p = {s, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = poll(&p, 1, static_cast<int>(timeout_ms)) == 1 &&
                 getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    close(s);
    return ok;
}

void send_all(int sock, const std::string& data)
{
    size_t off = 0;
    while (off < data.size())
    {
        pollfd p = {sock, POLLOUT, 0};
        if (poll(&p, 1, REQUEST_WAIT_MS) <= 0)
            return;
        ssize_t n = send(sock, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::string response(const std::string& status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The value of key in a query string "a=1&b=2", or "" when absent.
std::string query_value(const std::string& query, const std::string& key)
{
    size_t pos = 0;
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

porttest_page::porttest_page(const options& opts) : m_opts(opts)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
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
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0)
    {
        m_why_not = "cannot listen on " + opts.address + ":" + std::to_string(opts.port) + ": " + strerror(errno);
        close(s);
        return;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (pipe2(m_wake, O_CLOEXEC) != 0)
    {
        m_why_not = "cannot make a pipe";
        close(s);
        return;
    }
    m_listen = s;
    m_thread = std::thread([this] { run(); });
}

porttest_page::~porttest_page()
{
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
    return m_opts.address + ":" + std::to_string(m_port);
}

porttest_page::answer_counts porttest_page::counts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

std::string porttest_page::port_test(const std::string& caller_ip, unsigned port)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.asked;
        auto it = m_failed.find(caller_ip);
        if (it != m_failed.end() && now_s() - it->second < m_opts.retry_after_s)
        {
            ++m_counts.not_run;
            return "";
        }
    }
    bool open = connect_back(caller_ip, port, m_opts.connect_timeout_ms);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (open)
    {
        ++m_counts.open;
        m_failed.erase(caller_ip);
        return "1";
    }
    ++m_counts.blocked;
    if (m_failed.size() >= MAX_REMEMBERED)
    {
        auto oldest = m_failed.begin();
        for (auto it = m_failed.begin(); it != m_failed.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        m_failed.erase(oldest);
    }
    m_failed[caller_ip] = now_s();
    return "0";
}

void porttest_page::run()
{
    for (;;)
    {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int s = accept4(m_listen, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        char ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        serve(s, ip);
        close(s);
    }
}

void porttest_page::serve(int sock, const std::string& caller_ip)
{
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos)
    {
        if (request.size() > MAX_REQUEST)
        {
            send_all(sock, response("413 Request Entity Too Large", "text/plain", "request too large\n"));
            return;
        }
        pollfd p = {sock, POLLIN, 0};
        if (poll(&p, 1, REQUEST_WAIT_MS) <= 0)
            return;
        ssize_t n = recv(sock, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        request.append(buf, static_cast<size_t>(n));
    }
    // "GET /path?query HTTP/1.1"
    size_t sp1 = request.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || request.compare(0, sp1, "GET") != 0)
    {
        send_all(sock, response("400 Bad Request", "text/plain", "bad request\n"));
        return;
    }
    std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    unsigned port = parse_port(query_value(query, "port"));
    if (path == "/utils/porttest.php")
    {
        if (port == 0)
            send_all(sock, response("400 Bad Request", "text/plain", "port=1..65535 expected\n"));
        else
            send_all(sock, response("200 OK", "text/plain", port_test(caller_ip, port)));
    }
    else if (path == "/torrent_firewall.php")
    {
        send_all(sock, response("200 OK", "text/html; charset=utf-8", help_page(port)));
    }
    else
    {
        send_all(sock, response("404 Not Found", "text/plain", "not found\n"));
    }
}

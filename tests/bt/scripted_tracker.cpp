/*
 * Runs a loopback HTTP server on its own thread that answers each accepted connection with the
 * next scripted step, or with a default reply once the script is empty. Tests queue steps and read
 * back the raw requests under one mutex, since the server thread touches both. A step can close
 * after its reply, keep the socket open until teardown, or feed filler without end from a thread
 * of its own. A byte on a pipe tells the accept loop and every filler thread to stop, and the
 * destructor then joins them all.
 */
#include "tests/bt/scripted_tracker.h"

#include "support/qorm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace btfixture
{
scripted_tracker::scripted_tracker(bool ipv6) : m_ipv6(ipv6)
{
    m_listen = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // The address is zeroed, so port 0 lets the kernel choose, and getsockname below reads the
    // chosen port back.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (ipv6)
    {
        auto& a = reinterpret_cast<sockaddr_in6&>(addr);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        len = sizeof a;
    }
    else
    {
        auto& a = reinterpret_cast<sockaddr_in&>(addr);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof a;
    }
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_listen, 16) != 0)
        throw std::runtime_error("scripted tracker cannot listen");
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port =
        ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    // The read end is never drained, so a single byte keeps it readable for every poller at once.
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("scripted tracker cannot make a pipe");
    m_thread = std::thread([this] { run(); });
}

// The threads polling the pipe are joined before its ends are closed. Held sockets are closed
// here, since nothing else closes them.
scripted_tracker::~scripted_tracker()
{
    (void)!write(m_wake[1], "x", 1);
    m_thread.join();
    for (std::thread& t : m_streams)
        t.join();
    for (int s : m_held)
        close(s);
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string scripted_tracker::url(const std::string& path) const
{
    return std::string(m_ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

// Steps are used in the order queued, one per connection.
void scripted_tracker::answer(const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({false, raw, ""});
}

void scripted_tracker::answer_body(const std::string& body)
{
    answer(http_ok(body));
}

void scripted_tracker::answer_always(const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = raw;
}

// The reply is sent, then the socket is kept open until the tracker is destroyed.
void scripted_tracker::hold(const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({true, raw, ""});
}

void scripted_tracker::stream(const std::string& raw, const std::string& filler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({false, raw, filler});
}

// Runs on its own thread after the step's raw reply has been sent. It keeps feeding the filler
// until the wake pipe fires or the socket fails, then closes the socket.
void scripted_tracker::send_stream(int sock, const std::string& filler)
{
    size_t off = 0;
    for (;;)
    {
        pollfd fds[2] = {{sock, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & (POLLERR | POLLHUP))
            break;
        if (!(fds[0].revents & POLLOUT))
            continue;
        // Never blocks, so the destructor's wake-up is always seen; the
        // filler goes on where the last send stopped.
        ssize_t n = send(sock, filler.data() + off, filler.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (n > 0)
            off = (off + static_cast<size_t>(n)) % filler.size();
    }
    close(sock);
}

std::vector<std::string> scripted_tracker::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t scripted_tracker::request_count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

// Connections are served one at a time. Only filler steps hand their socket to another thread and
// return at once.
void scripted_tracker::run()
{
    for (;;)
    {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Only the destructor ends the thread: a torrent may stay quiet
        // between two announces for as long as a test runs.
        int ready = poll(fds, 2, 10000);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
        if (ready <= 0 || !(fds[0].revents & POLLIN))
            continue;
        int s = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0)
            serve(s);
    }
}

// Reads until the blank line that ends the headers, 5 s of silence, or close; a body is not waited
// for. The request is recorded even when cut short.
void scripted_tracker::serve(int sock)
{
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos)
    {
        pollfd p = {sock, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = recv(sock, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<size_t>(n));
    }
    step st;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        st.raw = m_default;
        m_requests.push_back(request);
        if (!m_script.empty())
        {
            st = m_script.front();
            m_script.pop_front();
        }
    }
    size_t off = 0;
    while (off < st.raw.size())
    {
        // Blocks until the whole reply is written or the send fails.
        ssize_t n = send(sock, st.raw.data() + off, st.raw.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    if (st.hold)
    {
        m_held.push_back(sock);
        return;
    }
    if (!st.filler.empty())
    {
        m_streams.emplace_back([this, sock, filler = st.filler] { send_stream(sock, filler); });
        return;
    }
    // Shutting down the write side tells the client the reply is complete before the socket
    // closes.
    shutdown(sock, SHUT_WR);
    close(sock);
}

std::string http_ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Returns the text between the first two spaces, e.g. "/announce?x=1" from "GET /announce?x=1
// HTTP/1.1", or "" with fewer than two spaces.
std::string request_path(const std::string& request)
{
    size_t a = request.find(' ');
    size_t b = request.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos)
        return "";
    return request.substr(a + 1, b - a - 1);
}

// Lines are only looked at after a CRLF, so the request line is skipped. Names match without
// regard to case, the first match wins with its value trimmed, and "" means no such header.
std::string request_header(const std::string& request, const std::string& name)
{
    size_t pos = 0;
    while ((pos = request.find("\r\n", pos)) != std::string::npos)
    {
        pos += 2;
        size_t colon = request.find(':', pos);
        size_t end = request.find("\r\n", pos);
        if (colon == std::string::npos || end == std::string::npos || colon > end)
            continue;
        if (qorm::str_case_eq(request.substr(pos, colon - pos), name))
            return qorm::trim(request.substr(colon + 1, end - colon - 1));
    }
    return "";
}
} // namespace btfixture

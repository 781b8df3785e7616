/*
 * Runs a scripted TCP server on a loopback port from one background thread. start() binds a
 * nonblocking listening socket, creates a self-pipe and launches run(), which accepts connections
 * one at a time and plays the whole step list on each one in serve(). Every blocking point goes
 * through wait_for or pause_for, and both also watch the pipe's read end, so stop() only has to
 * write one byte there and join the thread. Request heads are stored under m_mutex because
 * requests() reads them from the test thread, and the connection count is atomic for the same
 * reason.
 */
#include "tests/testutil/script_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testutil
{
script_server::~script_server()
{
    stop();
}

bool script_server::start(const std::vector<step>& script, std::string& err)
{
    // The previous thread and descriptors are released first. m_requests and m_connections are not
    // reset, so they keep counting across starts.
    stop();
    m_script = script;
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr carries port 0, so the kernel picks one and getsockname reads it back. On any failure,
    // stop() closes whatever was already opened.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        err = std::string("script_server: cannot listen: ") + strerror(errno);
        stop();
        return false;
    }
    m_port = ntohs(addr.sin_port);
    // m_script is filled before the thread starts, and the thread only reads it.
    m_thread = std::thread(&script_server::run, this);
    return true;
}

void script_server::stop()
{
    if (m_thread.joinable())
    {
        // The byte's value does not matter, only that the pipe becomes readable; a failed write is
        // ignored.
        const char c = 0;
        if (write(m_wake[1], &c, 1) < 0)
        {
        }
        m_thread.join();
    }
    // Each descriptor is reset to -1, so a second stop() or the destructor closes nothing twice.
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]})
    {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_port = 0;
}

std::string script_server::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> script_server::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// The wake pipe stays readable once stop() wrote to it, so every later wait
// ends at once.
bool script_server::wait_for(int fd, short events)
{
    pollfd p[2] = {{m_wake[0], POLLIN, 0}, {fd, events, 0}};
    int r;
    do
        r = poll(p, 2, -1);
    while (r < 0 && errno == EINTR);
    // Stopping wins even when fd is also ready. An error or hangup on fd counts as ready, which
    // leaves the following recv or send to report it.
    return r > 0 && !(p[0].revents & POLLIN) && p[1].revents != 0;
}

bool script_server::pause_for(unsigned ms)
{
    pollfd p = {m_wake[0], POLLIN, 0};
    // Only a timeout, meaning nothing became readable, counts as the full pause; a readable pipe
    // or any poll failure returns false.
    return poll(&p, 1, static_cast<int>(ms)) == 0;
}

bool script_server::send_all(int conn, const char* data, size_t len)
{
    while (len > 0)
    {
        if (!wait_for(conn, POLLOUT))
            return false;
        const ssize_t n = ::send(conn, data, len, MSG_NOSIGNAL);
        // EAGAIN after POLLOUT just loops back to wait again; any other error, such as the client
        // having left, gives up. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
        {
            data += n;
            len -= static_cast<size_t>(n);
        }
    }
    return true;
}

void script_server::run()
{
    while (wait_for(m_listen, POLLIN))
    {
        // A failed accept is skipped; only a stopping server ends the loop.
        const int conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0)
            continue;
        ++m_connections;
        serve(conn);
        // The connection is closed after the script, whichever step ended it.
        close(conn);
    }
}

void script_server::serve(int conn)
{
    // A step that returns ends the script for this connection only, and run then accepts the next
    // one.
    for (const step& s : m_script)
    {
        switch (s.kind)
        {
        case step::READ_REQUEST:
        {
            std::string head;
            auto ends_with = [&head](const char* tail)
            {
                const size_t n = strlen(tail);
                return head.size() >= n && head.compare(head.size() - n, n, tail) == 0;
            };
            // Reads one byte at a time, so nothing past the blank line is consumed. The 64 KiB cap
            // keeps an endless head from growing without bound. Both CRLF and bare LF endings are
            // accepted.
            while (head.size() < 65536 && !ends_with("\r\n\r\n") && !ends_with("\n\n"))
            {
                if (!wait_for(conn, POLLIN))
                    return;
                char c;
                const ssize_t n = recv(conn, &c, 1, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                if (n == 1)
                    head += c;
            }
            // The head is recorded even when the cap cut it short.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(head);
            break;
        }
        case step::SEND:
            if (!send_all(conn, s.bytes.data(), s.bytes.size()))
                return;
            break;
        case step::SEND_SLOWLY:
            // The pause comes before every byte except the first, so n bytes take (n-1)*ms: "abc"
            // at 10 ms takes about 20 ms.
            for (size_t i = 0; i < s.bytes.size(); ++i)
            {
                if (i > 0 && !pause_for(s.ms))
                    return;
                if (!send_all(conn, &s.bytes[i], 1))
                    return;
            }
            break;
        case step::SEND_REPEATED:
            // Only whole copies are sent, so the amount sent is total rounded up to a multiple of
            // the size: total 10 with 4 bytes sends 12. Empty bytes send nothing, which also keeps
            // the loop from running forever.
            for (size_t sent = 0; sent < s.total && !s.bytes.empty(); sent += s.bytes.size())
                if (!send_all(conn, s.bytes.data(), s.bytes.size()))
                    return;
            break;
        case step::PAUSE:
            if (!pause_for(s.ms))
                return;
            break;
        case step::HOLD:
            // Reads and discards whatever the client sends, so the client only ever sees silence;
            // it ends when the client closes or stop() fires.
            for (;;)
            {
                if (!wait_for(conn, POLLIN))
                    return;
                char buf[512];
                const ssize_t n = recv(conn, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
            }
        }
    }
}
} // namespace testutil

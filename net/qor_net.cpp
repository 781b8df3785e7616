#include "net/qor_net.h"

#include "support/qor_timer.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Readiness that is no failure of the call itself: the data or the error is
// there to be picked up by the receive or send that follows.
bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}
} // namespace

void net_init()
{
    signal(SIGPIPE, SIG_IGN);
}

void net_shutdown()
{
}

void net_close(int sock)
{
    if (sock >= 0)
        close(sock);
}

bool net_set_nodelay(int sock)
{
    int on = 1;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

int better_select(int sock, select_type type, unsigned timeout_ms)
{
    short events;
    switch (type)
    {
    case SELECT_READ:
        events = POLLIN;
        break;
    case SELECT_WRITE:
        events = POLLOUT;
        break;
    case SELECT_EXCEPT:
        events = POLLPRI;
        break;
    default:
        return -1;
    }
    if (sock < 0)
        return -1;

    // poll, unlike select, takes any descriptor number. A signal or a time-out
    // longer than poll's int can hold only make us wait again for the rest.
    const uint32_t start = refresh_timer();
    for (;;)
    {
        const uint32_t elapsed = get_elapsed_ms(start);
        const unsigned left = elapsed < timeout_ms ? timeout_ms - elapsed : 0;
        pollfd pfd{sock, events, 0};
        const int r = poll(&pfd, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r > 0)
            return (pfd.revents & POLLNVAL) ? -1 : 1;
        if (left <= INT_MAX)
            return 0;
    }
}

namespace
{
// Runs op (a receive or send that never blocks) and, when the socket had
// nothing for it, runs it once more after waiting for `type`. Data or room
// that is already there is used without a wait: the same result as
// wait-then-transfer at half the system calls for a busy socket.
template <typename Op> int transfer(int sock, select_type type, unsigned timeout_ms, Op op, ssize_t& n)
{
    n = op();
    if (n < 0 && would_block(errno))
    {
        const int ready = better_select(sock, type, timeout_ms);
        if (ready < 0)
            return NET_ERROR;
        if (ready == 0)
            return NET_TIMEOUT;
        n = op();
    }
    if (n < 0)
        return would_block(errno) ? NET_TIMEOUT : NET_ERROR;
    return NET_OK;
}
} // namespace

int net_receive(int sock, void* buf, int size, int* got, unsigned timeout_ms)
{
    if (got)
        *got = 0;
    if (size <= 0 || !buf)
        return NET_ERROR;
    ssize_t n = 0;
    const int r = transfer(
        sock, SELECT_READ, timeout_ms, [&] { return recv(sock, buf, static_cast<size_t>(size), MSG_DONTWAIT); }, n);
    if (r != NET_OK)
        return r;
    if (n == 0)
        return NET_CLOSED;
    if (got)
        *got = static_cast<int>(n);
    return NET_OK;
}

int net_fillbuf(int sock, void* buf, int size, int* got, unsigned timeout_ms)
{
    int dummy;
    int& total = got ? *got : dummy;
    total = 0;
    if (size <= 0 || !buf)
        return NET_ERROR;
    while (total < size)
    {
        int n = 0;
        const int r = net_receive(sock, static_cast<char*>(buf) + total, size - total, &n, timeout_ms);
        if (r != NET_OK)
            return r;
        total += n;
    }
    return NET_OK;
}

int net_send(int sock, const void* data, int len, int* sent, unsigned timeout_ms)
{
    if (sent)
        *sent = 0;
    if (!sent || len <= 0 || !data)
        return NET_ERROR;
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE even where
    // net_init was not called (tests, tools).
    ssize_t n = 0;
    const int r = transfer(
        sock, SELECT_WRITE, timeout_ms,
        [&] { return send(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT); }, n);
    if (r != NET_OK)
        return r;
    *sent = static_cast<int>(n);
    return n > 0 ? NET_OK : NET_ERROR;
}

int net_send_and_block(int sock, const void* data, int len, unsigned timeout_ms)
{
    if (len <= 0 || !data)
        return NET_ERROR;
    int total = 0;
    while (total < len)
    {
        int n = 0;
        if (net_send(sock, static_cast<const char*>(data) + total, len - total, &n, timeout_ms) != NET_OK)
            return NET_ERROR;
        total += n;
    }
    return NET_OK;
}

int net_read_CRLF_line(int sock, std::string& line, unsigned max_chars, unsigned timeout_ms)
{
    line.clear();
    bool after_cr = false;
    for (unsigned i = 0; i < max_chars; ++i)
    {
        char c;
        const int r = net_receive(sock, &c, 1, nullptr, timeout_ms);
        if (r != NET_OK)
            return r;
        if (c == '\n')
        {
            line.resize(line.size() - (after_cr ? 1 : 0));
            return NET_OK;
        }
        line += c;
        after_cr = c == '\r';
    }
    return NET_LINE_TOO_LONG;
}

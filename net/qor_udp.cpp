/*
 * Opens a non-blocking datagram socket connected to one numeric IPv4 or IPv6 address, then sends
 * and receives single datagrams without waiting. A successful open must come before send or
 * receive; both return NET_ERROR while no socket is held. Both report a would-block or interrupted
 * call as NET_TIMEOUT, so the caller can simply try again later.
 */
#include "net/qor_udp.h"

#include "net/qor_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

qor_udp::~qor_udp()
{
    close();
}

bool qor_udp::open(const std::string& address, unsigned port)
{
    // Reopening drops any earlier socket first, so a failed open leaves the object closed.
    close();
    if (port == 0 || port > 65535)
        return false;
    // One storage holds either family; v4 and v6 are two views of it, and to_len records which one
    // was filled.
    sockaddr_storage to{};
    socklen_t to_len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        to_len = sizeof *v4;
    }
    else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        to_len = sizeof *v6;
    }
    else
    {
        return false;
    }
    m_sock = socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_sock < 0)
        return false;
    if (connect(m_sock, reinterpret_cast<const sockaddr*>(&to), to_len) != 0)
    {
        close();
        return false;
    }
    return true;
}

void qor_udp::close()
{
    if (m_sock >= 0)
        ::close(m_sock);
    m_sock = -1;
}

int qor_udp::send(const std::string& datagram)
{
    if (m_sock < 0)
        return NET_ERROR;
    ssize_t n = ::send(m_sock, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    // A datagram goes whole or not at all, so a shorter count is still treated as an error.
    if (n == static_cast<ssize_t>(datagram.size()))
        return NET_OK;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return NET_TIMEOUT;
    return NET_ERROR;
}

int qor_udp::receive(void* buf, size_t size, size_t* got)
{
    *got = 0;
    if (m_sock < 0)
        return NET_ERROR;
    // With MSG_TRUNC the return is the datagram's full length even when buf held less: a 120-byte
    // datagram into a 100-byte buf stores 100 bytes and sets *got to 120.
    ssize_t n = recv(m_sock, buf, size, MSG_TRUNC);
    if (n >= 0)
    {
        *got = static_cast<size_t>(n);
        return NET_OK;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return NET_TIMEOUT;
    return NET_ERROR;
}

/*
 * Connects a TCP socket to a named host in steps, none of which waits past its time-out.
 * connect_to_host asks net_resolve for the address. While that look-up is still pending, it keeps
 * the host and port so that wait_connect can resume the attempt later. start_connect opens a
 * non-blocking, close-on-exec socket, and wait_connect polls it until it is writable and then
 * checks SO_ERROR. Send and the receive calls act only while m_connected holds, and a close by the
 * peer clears it. m_detached stops disconnect from closing a descriptor that detach_socket handed
 * away.
 */
#include "net/qor_client.h"

#include "net/net_names.h"
#include "net/net_resolver.h"
#include "net/qor_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

qor_client::~qor_client()
{
    disconnect();
}

// The source's descriptor becomes -1, so its destructor closes nothing; its host string is cleared
// because a moved-from string's contents are unspecified.
qor_client::qor_client(qor_client&& other) noexcept
    : m_sock(std::exchange(other.m_sock, -1)), m_addr(other.m_addr),
      m_connected(std::exchange(other.m_connected, false)), m_detached(other.m_detached),
      m_resolving_host(std::move(other.m_resolving_host)), m_resolving_port(other.m_resolving_port)
{
    other.m_resolving_host.clear();
}

qor_client& qor_client::operator=(qor_client&& other) noexcept
{
    if (this != &other)
    {
        // The descriptor this object held is closed (unless detached) before it is overwritten, so
        // it is not leaked.
        disconnect();
        m_sock = std::exchange(other.m_sock, -1);
        m_addr = other.m_addr;
        m_connected = std::exchange(other.m_connected, false);
        m_detached = other.m_detached;
        m_resolving_host = std::move(other.m_resolving_host);
        other.m_resolving_host.clear();
        m_resolving_port = other.m_resolving_port;
    }
    return *this;
}

int qor_client::fail()
{
    disconnect();
    return NET_ERROR;
}

int qor_client::connect_to_host(const char* host, int port, unsigned timeout_ms)
{
    // A connected object must be disconnected by the caller first; the disconnect below only
    // closes a socket whose connect never finished.
    if (m_connected)
        return NET_ERROR;
    disconnect();
    if (!host || port < 0 || port > 65535)
        return NET_ERROR;
    const auto start = std::chrono::steady_clock::now();
    std::string address;
    // On RESOLVE_PENDING no socket exists yet; the remembered host and port let wait_connect
    // continue the attempt.
    switch (net_resolve(host, address, timeout_ms))
    {
    case RESOLVE_FAILED:
        return NET_ERROR;
    case RESOLVE_PENDING:
        m_resolving_host = host;
        m_resolving_port = port;
        return NET_TIMEOUT;
    default:
        break;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Time spent resolving comes off the connect's wait. For example, with 500 ms allowed and 120
    // ms spent resolving, the connect waits 380 ms; if resolving took 600 ms, the connect only
    // polls, with 0.
    const unsigned left = spent.count() >= timeout_ms ? 0 : timeout_ms - static_cast<unsigned>(spent.count());
    return start_connect(address, port, left);
}

int qor_client::start_connect(const std::string& address, int port, unsigned timeout_ms)
{
    // Close-on-exec from the start: another thread may be starting a child.
    socklen_t addr_len = 0;
    if (!net_make_sockaddr(address, static_cast<unsigned>(port), m_addr, addr_len))
        return NET_ERROR;
    m_sock = socket(m_addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_sock < 0)
        return NET_ERROR;
    m_detached = false;

    // A non-blocking connect can still finish at once, for example to a local peer.
    if (connect(m_sock, reinterpret_cast<const sockaddr*>(&m_addr), addr_len) == 0)
    {
        m_connected = true;
        return NET_OK;
    }
    // Only a connect under way may be waited for: an immediate refusal has
    // already consumed the socket's error, and the socket would then look
    // writable and healthy.
    if (errno != EINPROGRESS && errno != EINTR)
        return fail();
    const int r = wait_connect(timeout_ms);
    // NET_TIMEOUT keeps the socket for the caller's wait_connect; only NET_ERROR closes it here.
    return r == NET_ERROR ? fail() : r;
}

int qor_client::wait_connect(unsigned timeout_ms)
{
    // No socket but a remembered host means the name look-up is outstanding. Clearing the host
    // once an answer arrives sends later calls to the socket branch below.
    if (m_sock < 0 && !m_resolving_host.empty())
    {
        std::string address;
        const auto start = std::chrono::steady_clock::now();
        const resolve_result r = net_resolve(m_resolving_host, address, timeout_ms);
        if (r == RESOLVE_PENDING)
            return NET_TIMEOUT;
        m_resolving_host.clear();
        if (r == RESOLVE_FAILED)
            return NET_ERROR;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return start_connect(address, m_resolving_port,
                             spent.count() >= timeout_ms ? 0 : timeout_ms - static_cast<unsigned>(spent.count()));
    }
    if (m_sock < 0)
        return NET_ERROR;
    if (m_connected)
        return NET_OK;
    const int ready = better_select(m_sock, SELECT_WRITE, timeout_ms);
    if (ready == 0)
        return NET_TIMEOUT;
    if (ready < 0)
        return NET_ERROR;
    int error = 0;
    socklen_t len = sizeof error;
    // Writability only says the connect ended; SO_ERROR says whether it succeeded.
    if (getsockopt(m_sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return NET_ERROR;
    m_connected = true;
    return NET_OK;
}

int qor_client::Send(const void* data, int len, unsigned timeout_ms)
{
    if (!m_connected)
        return NET_ERROR;
    return net_send_and_block(m_sock, data, len, timeout_ms);
}

int qor_client::SendCRLF(const void* data, int len, unsigned timeout_ms)
{
    const int r = Send(data, len, timeout_ms);
    if (r != NET_OK)
        return r;
    // The line end goes as a second send, and only once the data went through completely.
    return Send("\r\n", 2, timeout_ms);
}

int qor_client::receive_with(int (*receive)(int, void*, int, int*, unsigned), void* buf, int size, int* got,
                             unsigned timeout_ms)
{
    if (got)
        *got = 0;
    if (!m_connected)
        return NET_ERROR;
    const int r = receive(m_sock, buf, size, got, timeout_ms);
    // The descriptor is kept, so a later disconnect still closes it.
    if (r == NET_CLOSED)
        m_connected = false;
    return r;
}

int qor_client::Receive(void* buf, int size, int* got, unsigned timeout_ms)
{
    return receive_with(net_receive, buf, size, got, timeout_ms);
}

int qor_client::FillBuf(void* buf, int size, int* got, unsigned timeout_ms)
{
    return receive_with(net_fillbuf, buf, size, got, timeout_ms);
}

void qor_client::disconnect()
{
    // A detached descriptor now belongs to whoever took it, so it is left open.
    if (m_sock >= 0 && !m_detached)
        close(m_sock);
    m_sock = -1;
    m_connected = false;
    m_resolving_host.clear();
}

int qor_client::detach_socket()
{
    const int sock = m_sock;
    m_detached = true;
    m_connected = false;
    // Forgetting the descriptor means neither disconnect nor the destructor of this object can
    // close it afterwards.
    m_sock = -1;
    return sock;
}

void qor_client::attach_socket(int sock)
{
    disconnect();
    if (sock < 0)
        return;
    // The existing status flags are kept and O_NONBLOCK is added, because every transfer waits
    // first and expects a socket that never blocks.
    const int flags = fcntl(sock, F_GETFL);
    if (flags >= 0)
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
    m_sock = sock;
    m_detached = false;
    m_connected = true;
    m_addr = sockaddr_storage{};
    socklen_t len = sizeof m_addr;
    // The peer's address is recorded when the socket has one; otherwise m_addr stays zeroed.
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&m_addr), &len) != 0)
        m_addr = sockaddr_storage{};
}

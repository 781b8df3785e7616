#include "net/qor_server.h"

#include "net/qor_net.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace
{
// Callers the kernel holds until they are accepted. Peers dial in bursts (a
// LAN of leechers starting together, a crowd of strangers reconnecting as
// they are closed); a short queue drops the SYNs of the late ones, which
// then wait a second or more for their retry.
constexpr int LISTEN_BACKLOG = 128;
} // namespace

qor_server::~qor_server()
{
    shutdown();
}

bool qor_server::initialize(unsigned port, const char* address)
{
    shutdown();
    if (port > 65535)
        return false;
    m_addr = sockaddr_in{};
    m_addr.sin_family = AF_INET;
    m_addr.sin_port = htons(static_cast<uint16_t>(port));
    m_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && inet_pton(AF_INET, address, &m_addr.sin_addr) != 1)
        return false;

    m_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_sock < 0)
        return false;
    const int on = 1;
    socklen_t len = sizeof m_addr;
    if (setsockopt(m_sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(m_sock, reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr) != 0 ||
        listen(m_sock, LISTEN_BACKLOG) != 0 || getsockname(m_sock, reinterpret_cast<sockaddr*>(&m_addr), &len) != 0)
    {
        shutdown();
        return false;
    }
    m_listening = true;
    return true;
}

bool qor_server::accept_connection(int& sock, sockaddr* addr, int* addr_len, unsigned timeout_ms)
{
    sock = -1;
    if (!m_listening)
        return false;
    if (better_select(m_sock, SELECT_READ, timeout_ms) <= 0)
        return false;
    socklen_t len = addr && addr_len && *addr_len > 0 ? static_cast<socklen_t>(*addr_len) : 0;
    const int s = accept4(m_sock, len ? addr : nullptr, len ? &len : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0)
        return false;
    if (addr_len && len)
        *addr_len = static_cast<int>(len);
    sock = s;
    return true;
}

void qor_server::shutdown()
{
    net_close(m_sock);
    m_sock = -1;
    m_listening = false;
}

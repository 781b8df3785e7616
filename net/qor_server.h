// A listening TCP socket over IPv4: the BitTorrent engine's incoming port and
// the single-instance guard's loopback port. The listening socket and every
// accepted one are close-on-exec; accepted sockets are non-blocking.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

class qor_server
{
public:
    qor_server() = default;
    ~qor_server();
    qor_server(const qor_server&) = delete;
    qor_server& operator=(const qor_server&) = delete;

    // Binds port on address (dotted text; null for every local address) with
    // address reuse on, and listens with a backlog of 128. On failure nothing
    // stays open. Port 0 takes any free port (see get_port). A server that
    // was listening stops first.
    bool initialize(unsigned port, const char* address);
    // Waits up to timeout_ms for one connection and accepts it into sock
    // (-1 on failure); addr and addr_len, when given, receive its address.
    bool accept_connection(int& sock, sockaddr* addr, int* addr_len, unsigned timeout_ms);
    void shutdown();

    bool is_listening() const { return m_listening; }
    // The port actually bound, in host order.
    unsigned get_port() const { return ntohs(m_addr.sin_port); }
    int get_socket() const { return m_sock; }

private:
    bool m_listening = false;
    int m_sock = -1;
    sockaddr_in m_addr{};
};

// A TCP client socket over IPv4 or IPv6 that connects without blocking its caller for
// longer than a given time. The connected socket stays non-blocking and
// close-on-exec for its whole life; every transfer waits first (qor_net.h).
//
// The object owns its descriptor until detach_socket hands it away. Copies
// share the descriptor (the engine keeps pending peers by value): whichever
// copy is dropped first must have been detached. Moving transfers ownership.
#pragma once

#include <netinet/in.h>

#include <string>

class qor_client
{
public:
    qor_client() = default;
    ~qor_client();
    qor_client(const qor_client& other) = default;
    qor_client& operator=(const qor_client& other) = default;
    qor_client(qor_client&& other) noexcept;
    qor_client& operator=(qor_client&& other) noexcept;

    // NET_OK: connected. NET_TIMEOUT: still resolving the host name or
    // connecting, continue with wait_connect. NET_ERROR: failed, the socket
    // is closed. A socket left from an earlier attempt that did not connect
    // is closed first. A host name is resolved off this thread
    // (net_resolver.h): the time-out bounds the wait for it too.
    int connect_to_host(const char* host, int port, unsigned timeout_ms);
    // Waits up to timeout_ms more for a connect under way (or the name
    // look-up before it). On NET_ERROR the socket stays for the caller to
    // disconnect.
    int wait_connect(unsigned timeout_ms);

    // All bytes (net_send_and_block); NET_ERROR when not connected.
    int Send(const void* data, int len, unsigned timeout_ms);
    // Send, then CR LF if that went.
    int SendCRLF(const void* data, int len, unsigned timeout_ms);
    // One receive (net_receive); NET_CLOSED leaves the object not connected,
    // so later calls fail at once. The descriptor stays until disconnect.
    int Receive(void* buf, int size, int* got, unsigned timeout_ms);
    // Exactly size bytes (net_fillbuf); NET_CLOSED as for Receive.
    int FillBuf(void* buf, int size, int* got, unsigned timeout_ms);

    // Closes the descriptor unless it was detached.
    void disconnect();
    // Gives the descriptor away: the object forgets it and never closes a
    // descriptor it did not open itself afterwards.
    int detach_socket();
    // Takes over an already connected descriptor (a socket pair, an accepted
    // connection), made non-blocking; any socket held before is disconnected.
    void attach_socket(int sock);

    int get_socket() const { return m_sock; }
    // IPv4 (sockaddr_in) or IPv6 (sockaddr_in6), by ss_family.
    const sockaddr_storage& get_sockaddr() const { return m_addr; }
    bool is_connected() const { return m_connected; }

private:
    int fail();
    // Opens the socket and connects to the numeric address.
    int start_connect(const std::string& address, int port, unsigned timeout_ms);
    // A receive on the connection; a close by the peer ends `m_connected`.
    int receive_with(int (*receive)(int, void*, int, int*, unsigned), void* buf, int size, int* got,
                     unsigned timeout_ms);

    int m_sock = -1;
    sockaddr_storage m_addr{};
    bool m_connected = false;
    bool m_detached = false;
    // A connect waiting for its host name: wait_connect goes on with it.
    std::string m_resolving_host;
    int m_resolving_port = 0;
};

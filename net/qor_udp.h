// A UDP socket bound to one remote address, for request-and-answer protocols
// such as the UDP tracker announce. The socket is connected to the remote
// address, so the kernel drops datagrams from anyone else; it is non-blocking
// and close-on-exec, and every call returns at once.
#pragma once

#include <cstddef>
#include <string>

class qor_udp
{
public:
    qor_udp() = default;
    ~qor_udp();
    qor_udp(const qor_udp&) = delete;
    qor_udp& operator=(const qor_udp&) = delete;

    // address: a numeric IPv4 or IPv6 address. False (and no socket) when
    // it cannot be opened.
    bool open(const std::string& address, unsigned port);
    void close();
    bool is_open() const { return m_sock >= 0; }
    int get_socket() const { return m_sock; }

    // One datagram; NET_OK when the kernel took it whole, NET_TIMEOUT when
    // its buffer is full, NET_ERROR otherwise (an earlier datagram that was
    // refused by the remote host shows here or in receive).
    int send(const std::string& datagram);
    // One waiting datagram into buf, cut to size bytes; NET_TIMEOUT when none
    // waits. *got is the datagram's whole length (more than size when it
    // was cut), 0 unless NET_OK.
    int receive(void* buf, size_t size, size_t* got);

private:
    int m_sock = -1;
};

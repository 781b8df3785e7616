// Host names, addresses and HTTP URLs: the system resolver's address for a
// name, numeric addresses of both families and their socket addresses, and
// the split of a plain "http://" URL into host, port and path.
//
// Addresses travel as text: dotted decimal for IPv4 ("127.0.0.1"), the
// compressed form without brackets for IPv6 ("::1", "fd00::2").
#pragma once

#include <string>

#include <sys/socket.h>

// True when host is a numeric IPv4 or IPv6 address; address receives its
// plain form. Such hosts never need the resolver.
bool net_numeric_address(const std::string& host, std::string& address);
// The plain form of an address names IPv6.
bool net_is_ipv6(const std::string& address);
// "host:port", the address in brackets when it is IPv6 ("[::1]:6881"), as
// URLs, Host lines and logs write it.
std::string net_host_port(const std::string& host, unsigned port);
// The socket address of a numeric address and port; false when address is
// not numeric.
bool net_make_sockaddr(const std::string& address, unsigned port, sockaddr_storage& out, socklen_t& len);
// The plain text and port of an IPv4 or IPv6 socket address; an IPv4 address
// mapped into IPv6 ("::ffff:10.0.0.1") comes back as IPv4. False for any
// other family.
bool net_sockaddr_text(const sockaddr_storage& addr, std::string& address, unsigned& port);

// Sets address to the first IPv4 address of host, or when it has none its
// first IPv6 address; host may itself be a numeric address. address is
// emptied first; false when the name does not resolve. Safe to call from
// several threads at once.
bool net_nslookup(const char* host, std::string& address);

// True when ip (plain IPv4 or IPv6) is an address of one of this machine's
// network interfaces.
bool net_is_interface_address(const std::string& ip);

// Splits "http://host[:port][/path]"; an IPv6 host stands in brackets
// ("http://[::1]:6969/announce") and comes back without them. port and path
// start as 80 and "/" and keep those values where the URL gives none. Only
// the lower-case "http://" scheme is accepted; the host may be empty. A port
// is 1 to 65535 written in digits, nothing else (no sign, no more than five
// digits; an empty one is the default). No user information or fragment is
// recognised. Trackers and web seeds alike are read through here.
bool net_parse_url(const std::string& url, std::string& host, unsigned& port, std::string& path);

// Host names and HTTP URLs: the system resolver's first IPv4 address for a
// name, and the split of a plain "http://" URL into host, port and path.
#pragma once

#include <string>

// True when host is a dotted IPv4 address ("127.0.0.1"); address receives
// its plain form. Such hosts never need the resolver.
bool net_numeric_address(const std::string& host, std::string& address);

// Sets address to the first IPv4 address of host in dotted-decimal form
// ("127.0.0.1"); host may itself be a dotted address. address is emptied
// first; false when the name does not resolve. Safe to call from several
// threads at once.
bool net_nslookup(const char* host, std::string& address);

// True when ip (dotted IPv4) is an address of one of this machine's
// network interfaces.
bool net_is_interface_address(const std::string& ip);

// Splits "http://host[:port][/path]". port and path start as 80 and "/" and
// keep those values where the URL gives none. Only the lower-case "http://"
// scheme is accepted; the host may be empty. A port is 1 to 65535 written in
// digits, nothing else (no sign, no more than five digits; an empty one is the
// default). No
// user information, IPv6 literal or fragment is recognised. Trackers and web
// seeds alike are read through here.
bool net_parse_url(const std::string& url, std::string& host, unsigned& port, std::string& path);

/*
 * Turns host names into dotted IPv4 text, through the system resolver when the name is not already
 * an address, splits http URLs into host, port and path, and checks an address against this
 * machine's interfaces. Each function works on its own arguments alone and keeps no state between
 * calls.
 */
#include "net/net_names.h"

#include "support/numstr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool net_numeric_address(const std::string& host, std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    char text[INET_ADDRSTRLEN];
    // The round trip through inet_ntop gives address the system's own dotted form of what was
    // parsed.
    if (!inet_ntop(AF_INET, &parsed, text, sizeof text))
        return false;
    address = text;
    return true;
}

bool net_nslookup(const char* host, std::string& address)
{
    address.clear();
    // An empty name never resolves; do not let it reach the resolver.
    if (!host || !*host)
        return false;
    // A dotted address returns here without calling getaddrinfo.
    if (net_numeric_address(host, address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first entry of the list is used; the list is freed on every path after this point.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    char text[INET_ADDRSTRLEN];
    // The cast holds because the hints ask for AF_INET only.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    if (ok)
        address = text;
    return ok;
}

bool net_parse_url(const std::string& url, std::string& host, unsigned& port, std::string& path)
{
    // These defaults are set before the scheme check, so port and path hold them even when the
    // result is false.
    port = 80;
    path = "/";
    static const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const size_t slash = url.find('/', scheme.size());
    std::string authority =
        url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    if (slash != std::string::npos)
        path = url.substr(slash);
    const size_t colon = authority.find(':');
    if (colon == std::string::npos)
    {
        host = authority;
        return true;
    }
    host = authority.substr(0, colon);
    // Digits only, 1 to 65535: a number read leniently would wrap a port of
    // 4294986796 to 19500, and a server named by mistake would be dialled.
    // An empty port stands for the scheme's own, as RFC 3986 has it.
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty())
        return true;
    // "123456" fails on length before conversion; "99999" passes here and fails the range check
    // below, as does "0".
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const uint32_t number = numstr::ToUint32(digits);
    if (number < 1 || number > 65535)
        return false;
    port = number;
    return true;
}

bool net_is_interface_address(const std::string& ip)
{
    in_addr want{};
    if (inet_pton(AF_INET, ip.c_str(), &want) != 1)
        return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // Entries without an address or of another family are skipped; both sides are in network
    // order, so s_addr compares directly.
    for (ifaddrs* a = list; a && !found; a = a->ifa_next)
        found = a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == want.s_addr;
    freeifaddrs(list);
    return found;
}

#include "net/net_names.h"

#include "support/numstr.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool net_numeric_address(const std::string& host, std::string& address)
{
    in6_addr parsed{};
    const int family = host.find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (inet_pton(family, host.c_str(), &parsed) != 1)
        return false;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, &parsed, text, sizeof text))
        return false;
    address = text;
    return true;
}

bool net_is_ipv6(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

std::string net_host_port(const std::string& host, unsigned port)
{
    return (net_is_ipv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool net_make_sockaddr(const std::string& address, unsigned port, sockaddr_storage& out, socklen_t& len)
{
    out = sockaddr_storage{};
    bool ok = false;
    if (net_is_ipv6(address))
    {
        auto& a = reinterpret_cast<sockaddr_in6&>(out);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof a;
        ok = inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) == 1;
    }
    else
    {
        auto& a = reinterpret_cast<sockaddr_in&>(out);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof a;
        ok = inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1;
    }
    if (!ok)
        out = sockaddr_storage{};
    return ok;
}

bool net_sockaddr_text(const sockaddr_storage& addr, std::string& address, unsigned& port)
{
    char text[INET6_ADDRSTRLEN];
    if (addr.ss_family == AF_INET)
    {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text))
            return false;
        port = ntohs(a.sin_port);
    }
    else if (addr.ss_family == AF_INET6)
    {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        port = ntohs(a.sin6_port);
        // A dual-stack socket names IPv4 callers this way; bans and the
        // duplicate tests know them by their IPv4 form.
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr))
        {
            if (!inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text))
                return false;
        }
        else if (!inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text))
            return false;
    }
    else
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
    if (net_numeric_address(host, address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    // IPv4 while the name has one, as before IPv6 was known; a name with
    // only AAAA records is reached over IPv6.
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if ((a->ai_family == AF_INET && (!pick || pick->ai_family != AF_INET)) || (a->ai_family == AF_INET6 && !pick))
            pick = a;
    char text[INET6_ADDRSTRLEN];
    bool ok = false;
    if (pick && pick->ai_family == AF_INET)
        ok = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr, text, sizeof text);
    else if (pick)
        ok = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr, text, sizeof text);
    freeaddrinfo(found);
    if (ok)
        address = text;
    return ok;
}

bool net_parse_url(const std::string& url, std::string& host, unsigned& port, std::string& path)
{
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
    // An IPv6 literal stands in brackets ("[::1]:6969"), its colons its own.
    size_t colon = authority.find(':');
    if (!authority.empty() && authority[0] == '[')
    {
        const size_t close = authority.find(']');
        std::string literal;
        if (close == std::string::npos || !net_numeric_address(authority.substr(1, close - 1), literal) ||
            !net_is_ipv6(literal) || (close + 1 < authority.size() && authority[close + 1] != ':'))
            return false;
        host = literal;
        colon = close + 1 < authority.size() ? close + 1 : std::string::npos;
        if (colon == std::string::npos)
            return true;
    }
    else if (colon == std::string::npos)
    {
        host = authority;
        return true;
    }
    else
        host = authority.substr(0, colon);
    // Digits only, 1 to 65535: a number read leniently would wrap a port of
    // 4294986796 to 19500, and a server named by mistake would be dialled.
    // An empty port stands for the scheme's own, as RFC 3986 has it.
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty())
        return true;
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
    const bool v6 = net_is_ipv6(ip);
    in6_addr want{};
    if (inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(), &want) != 1)
        return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next)
    {
        if (!a->ifa_addr)
            continue;
        if (!v6 && a->ifa_addr->sa_family == AF_INET)
            found = memcmp(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, &want, 4) == 0;
        else if (v6 && a->ifa_addr->sa_family == AF_INET6)
            found = memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, &want, 16) == 0;
    }
    freeifaddrs(list);
    return found;
}

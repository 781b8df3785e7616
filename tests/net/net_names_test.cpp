#include "net/net_names.h"

#include <gtest/gtest.h>

namespace
{
struct url_case
{
    const char* url;
    bool ok;
    const char* host;
    unsigned port;
    const char* path;
};

TEST(NetParseUrl, SplitsHostPortAndPath)
{
    const url_case cases[] = {
        {"http://tracker.example:6969/announce", true, "tracker.example", 6969, "/announce"},
        {"http://tracker.example", true, "tracker.example", 80, "/"},
        {"http://tracker.example/", true, "tracker.example", 80, "/"},
        {"http://tracker.example:/announce", true, "tracker.example", 80, "/announce"},
        {"http://tracker.example/a:1/b", true, "tracker.example", 80, "/a:1/b"},
        {"http://h:8080", true, "h", 8080, "/"},
        {"http://h:65535/", true, "h", 65535, "/"},
        {"http://h:00081/", true, "h", 81, "/"},
        // A port is digits from 1 to 65535 and nothing else: read leniently,
        // 4294986796 wrapped to 19500 and "x81" became 81.
        {"http://h:x81/p?q=1", false, "", 80, "/p?q=1"},
        {"http://h:4294986796/", false, "", 80, "/"},
        {"http://h:65536/", false, "", 80, "/"},
        {"http://h:0/", false, "", 80, "/"},
        {"http://h:+80/", false, "", 80, "/"},
        {"http://h:-1/", false, "", 80, "/"},
        {"http://h:80x/", false, "", 80, "/"},
        {"http://h: 80/", false, "", 80, "/"},
        {"http://h:000080/", false, "", 80, "/"},
        {"http://", true, "", 80, "/"},
        {"http:///path", true, "", 80, "/path"},
        {"HTTP://tracker.example/announce", false, "", 80, "/"},
        {"https://tracker.example/announce", false, "", 80, "/"},
        {"http:/x", false, "", 80, "/"},
        // IPv6 literals stand in brackets, their colons their own.
        {"http://[::1]:6969/announce", true, "::1", 6969, "/announce"},
        {"http://[fd00:0::2]/a:1", true, "fd00::2", 80, "/a:1"},
        {"http://[::1]", true, "::1", 80, "/"},
        {"http://[::1]:/x", true, "::1", 80, "/x"},
        {"http://[::1/x", false, "", 80, "/x"},
        {"http://[::1]x/", false, "", 80, "/"},
        {"http://[10.0.0.1]/", false, "", 80, "/"},
        {"http://[fe80::1%eth0]/", false, "", 80, "/"},
        {"http://[::1]:65536/", false, "", 80, "/"},
        {"", false, "", 80, "/"},
    };
    for (const auto& c : cases)
    {
        std::string host, path = "old";
        unsigned port = 1;
        EXPECT_EQ(net_parse_url(c.url, host, port, path), c.ok) << c.url;
        if (c.ok)
        {
            EXPECT_EQ(host, c.host) << c.url;
        }
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(NetNslookup, ResolvesLocalNamesToDottedIPv4)
{
    std::string address = "old";
    ASSERT_TRUE(net_nslookup("127.0.0.1", address));
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_TRUE(net_nslookup("localhost", address));
    EXPECT_EQ(address, "127.0.0.1");
}

TEST(NetNames, NumericAddressesOfBothFamiliesComeBackInTheirPlainForm)
{
    struct
    {
        const char* host;
        bool numeric;
        const char* plain;
    } const cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"::1", true, "::1"},
        {"FD00:0:0::02", true, "fd00::2"},
        {"::ffff:10.0.0.1", true, "::ffff:10.0.0.1"},
        {"localhost", false, ""},
        {"1.2.3", false, ""},
        {"[::1]", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string plain;
        EXPECT_EQ(net_numeric_address(c.host, plain), c.numeric) << c.host;
        if (c.numeric)
            EXPECT_EQ(plain, c.plain) << c.host;
    }
    std::string address;
    ASSERT_TRUE(net_nslookup("::1", address));
    EXPECT_EQ(address, "::1");
}

TEST(NetNames, SocketAddressesRoundTripAndMappedIPv4ComesBackAsIPv4)
{
    for (const char* ip : {"127.0.0.1", "::1", "fd00::17"})
    {
        sockaddr_storage addr{};
        socklen_t len = 0;
        ASSERT_TRUE(net_make_sockaddr(ip, 6881, addr, len)) << ip;
        std::string text;
        unsigned port = 0;
        ASSERT_TRUE(net_sockaddr_text(addr, text, port)) << ip;
        EXPECT_EQ(text, ip);
        EXPECT_EQ(port, 6881u);
    }
    sockaddr_storage mapped{};
    socklen_t len = 0;
    ASSERT_TRUE(net_make_sockaddr("::ffff:10.1.2.3", 80, mapped, len));
    std::string text;
    unsigned port = 0;
    ASSERT_TRUE(net_sockaddr_text(mapped, text, port));
    EXPECT_EQ(text, "10.1.2.3");
    sockaddr_storage none{};
    EXPECT_FALSE(net_make_sockaddr("host.example", 80, none, len));
    EXPECT_FALSE(net_sockaddr_text(none, text, port));
}

TEST(NetNslookup, EmptyOrMissingNameFailsAndEmptiesTheAddress)
{
    std::string address = "old";
    EXPECT_FALSE(net_nslookup(nullptr, address));
    EXPECT_EQ(address, "");
    address = "old";
    EXPECT_FALSE(net_nslookup("", address));
    EXPECT_EQ(address, "");
}
} // namespace

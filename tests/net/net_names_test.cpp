/*
 * Checks net_parse_url, which splits an http URL into host, port and path, and net_nslookup, which
 * turns a name into a dotted IPv4 address. The URL cases fix what is written when parts are absent
 * or a parse fails: port 80 and path "/", with the path still taken from the URL when only the
 * port is rejected. The look-up tests use loopback names only.
 */
#include "net/net_names.h"

#include <gtest/gtest.h>

namespace
{
// In rows with ok false, port and path are still checked but host is not.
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
        {"", false, "", 80, "/"},
    };
    for (const auto& c : cases)
    {
        // The sentinels "old" and 1 prove every call writes both port and path, on failure too.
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

// A failed look-up empties the address, so a stale answer cannot look like a fresh one.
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

/*
 * Checks how qor_http handles single response-head lines through ProcessHeader, its byte escaping,
 * and that requests fail when it has no client. For each line, ProcessHeader returns 1 to refuse
 * the response or 0 to go on. It records the status code, Content-Length and Last-Modified, which
 * each case reads back from a fresh object.
 */
#include "net/qor_http.h"
#include "net/qor_net.h"

#include <gtest/gtest.h>

namespace
{
// refused is what ProcessHeader returns for this one line, and the other fields are what the
// getters give afterwards.
struct header_case
{
    const char* line;
    int refused;
    int code;
    uint64_t content_length;
    const char* last_modified;
};

TEST(QorHttpProcessHeader, ActsOnKnownHeadersInAnyCase)
{
    // Among status lines, only 200 and 304 are accepted. Any Content-Encoding is refused, and
    // Transfer-Encoding passes only when it is just chunked. A Content-Length that does not fit in
    // 64 bits is refused.
    const header_case cases[] = {
        {"HTTP/1.1 200 OK", 0, 200, 0, ""},
        {"HTTP/1.0 304 Not Modified", 0, 304, 0, ""},
        {"http/1.1 200 ok", 0, 200, 0, ""},
        {"HTTP/1.1 404 Not Found", 1, 404, 0, ""},
        {"HTTP/1.1 206 Partial Content", 1, 206, 0, ""},
        {"HTTP/1.1", 1, 0, 0, ""},
        {"HTTP/2 200", 0, 0, 0, ""}, // not a status line this client knows: ignored
        {"Content-Length: 12", 0, 0, 12, ""},
        {"content-length: 12", 0, 0, 12, ""},
        {"Content-Length:12", 0, 0, 12, ""}, // the blank after the colon is optional
        {"Content-Length: \t12 ", 0, 0, 12, ""},
        {"Content-Lengthy: 12", 0, 0, 0, ""}, // another header
        {"Content-Length", 0, 0, 0, ""},
        {"Content-Length: 4294967301", 0, 0, 4294967301u, ""}, // over 32 bits
        {"Content-Length: 18446744073709551615", 0, 0, UINT64_MAX, ""},
        {"Content-Length: 18446744073709551616", 1, 0, 0, ""}, // would wrap round to 0
        {"Content-Length: 99999999999999999999999", 1, 0, 0, ""},
        {"Content-Encoding: identity", 1, 0, 0, ""},
        {"content-encoding: gzip", 1, 0, 0, ""},
        {"Transfer-Encoding: chunked", 0, 0, 0, ""},
        {"transfer-encoding:   Chunked \t", 0, 0, 0, ""},
        {"Transfer-Encoding: gzip", 1, 0, 0, ""},
        {"Transfer-Encoding: gzip, chunked", 1, 0, 0, ""},
        {"Transfer-Encoding", 1, 0, 0, ""},
        {"Last-Modified: Tue, 15 Dec 2026 03:00:00 GMT", 0, 0, 0, "Tue, 15 Dec 2026 03:00:00 GMT"},
        {"LAST-MODIFIED:  Odd Case ", 0, 0, 0, "Odd Case"},
        {"Last-Modified", 0, 0, 0, ""},
        {"Server: nginx", 0, 0, 0, ""},
        {"X: y", 0, 0, 0, ""},
    };
    for (const auto& c : cases)
    {
        // A fresh object per case keeps one case's code or length from carrying into the next.
        qor_http http;
        http.init(nullptr, "test");
        EXPECT_EQ(http.ProcessHeader(c.line), c.refused) << c.line;
        EXPECT_EQ(http.GetResultCode(), c.code) << c.line;
        EXPECT_EQ(http.GetContentLength(), c.content_length) << c.line;
        EXPECT_EQ(http.GetLastModified(), c.last_modified) << c.line;
    }
}

// Every byte becomes a per cent sign and two lower-case hex digits, letters too: 'A' gives %41 and
// '-' gives %2d. A length of 0 gives an empty string.
TEST(QorHttpEscape, EscapesEveryByte)
{
    const unsigned char bytes[] = {0x00, 0xab, 'A', 0xff, '-'};
    EXPECT_EQ(qor_http::Escape(bytes, 3), "%00%ab%41");
    EXPECT_EQ(qor_http::Escape(bytes, 5), "%00%ab%41%ff%2d");
    EXPECT_EQ(qor_http::Escape(bytes, 0), "");
}

// Without a client, StartGet returns 0, GetHeaders gives NET_ERROR, and Receive resets got from 7
// to 0.
TEST(QorHttp, CallsWithoutAClientFail)
{
    qor_http http;
    http.init(nullptr, "test");
    EXPECT_EQ(http.StartGet("h", "/", true, 10, ""), 0);
    EXPECT_EQ(http.GetHeaders(0), NET_ERROR);
    char buf[4];
    int got = 7;
    EXPECT_EQ(http.Receive(buf, sizeof buf, &got, 0), NET_ERROR);
    EXPECT_EQ(got, 0);
}
} // namespace

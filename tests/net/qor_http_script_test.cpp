/*
 * Drives qor_http against a scripted loopback server whose every byte, pause and close is set by a
 * list of steps, so framing, limits, refusals and time-outs can be checked exactly. Most tests
 * call http_fetch, which reports each stage of one exchange in a fetch_result. Others drive
 * StartGet, GetHeaders, Receive and FillBuf by hand: the qor_http is init'd with its qor_client,
 * the client is connected, and only then is StartGet called. Every script begins with
 * read_request, so the answer starts only once the request is in.
 */
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"
#include "tests/net/http_fetch.h"
#include "tests/testutil/script_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testutil::script_server;
using step = script_server::step;
using S = script_server;

// Marks a body or connected_after expectation that the case loop does not check.
const int IGNORE = -2;

// One server answer and what http_fetch must report for it.
struct response_case
{
    const char* name;
    std::vector<step> answer; // after the request was read
    int headers;
    int code;
    int body; // last Receive result (IGNORE when the headers failed)
    std::string data;
    int connected_after;      // 0, 1 or IGNORE
    // Empty means the refusal text must be empty; otherwise it must contain this text.
    const char* refusal = ""; // what GetRefusal says, in part
};

std::string ok_head(const std::string& headers)
{
    // Each header passed in must end in its own CRLF; the added CRLF is the blank line that closes
    // the block, so ok_head("") is a status line with no headers.
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n";
}

std::string chunked(const std::string& chunks)
{
    return ok_head("Transfer-Encoding: chunked\r\n") + chunks;
}

// n header lines of the given length, line ends included.
std::string header_lines(size_t n, size_t length)
{
    // "X-Pad: " plus the CRLF take 9 bytes, so length must be at least 9; header_lines(1, 20)
    // gives a 20-byte line with 11 'p's.
    std::string line = "X-Pad: " + std::string(length - 9, 'p') + "\r\n";
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += line;
    return out;
}

// Starts server: each connection's request is read, then answer runs.
::testing::AssertionResult answer_requests(script_server& server, const std::vector<step>& answer)
{
    // The request is always read first, so answer steps never start before the client has sent.
    std::vector<step> script = {S::read_request()};
    script.insert(script.end(), answer.begin(), answer.end());
    std::string err;
    if (server.start(script, err))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << err;
}

TEST(QorHttpResponses, AcceptsRefusesAndEndsBodiesAsServersSendThem)
{
    const std::string long_value(16384 - 8, 'v'); // "X-Long: " + value = 16384 bytes
    // In the table, 254 padded lines plus Content-Length plus the status line make 256 lines, the
    // limit, while 255 make 257 and are refused; 16000-byte lines stay under both the 16384-byte
    // line limit and the line count, so only the 262144-byte block limit ends that case, after
    // about 17 lines.
    const std::string big_body(300000, 'b');
    // clang-format off
    const response_case cases[] = {
        {"length, connection kept", {S::send(ok_head("Content-Length: 5\r\n") + "hello"), S::hold()},
         NET_OK, 200, HTTP_DONE, "hello", 1},
        {"length 0 reads to close", {S::send(ok_head("Content-Length: 0\r\n") + "abc")},
         NET_OK, 200, HTTP_DONE, "abc", IGNORE},
        {"close-delimited", {S::send(ok_head("Server: x\r\n") + "some body")},
         NET_OK, 200, HTTP_DONE, "some body", IGNORE},
        {"big body", {S::send(ok_head("Content-Length: 300000\r\n") + big_body), S::hold()},
         NET_OK, 200, HTTP_DONE, big_body, 1},
        {"two chunks, no trailer", {S::send(chunked("5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n")), S::hold()},
         NET_OK, 200, HTTP_DONE, "hello, world", IGNORE},
        {"chunk with trailer", {S::send(chunked("3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n")), S::hold()},
         NET_OK, 200, HTTP_DONE, "abc", IGNORE},
        {"chunk extension and hex size", {S::send(chunked("a;name=value\r\n0123456789\r\n0\r\n\r\n")), S::hold()},
         NET_OK, 200, HTTP_DONE, "0123456789", IGNORE},
        {"chunk lines ending in LF alone", {S::send(chunked("2\nab\n0\n\n")), S::hold()},
         NET_OK, 200, HTTP_DONE, "ab", IGNORE},
        {"chunked wins over length",
         {S::send(ok_head("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n"),
          S::hold()},
         NET_OK, 200, HTTP_DONE, "hello", IGNORE},
        {"chunk not followed by empty line", {S::send(chunked("5\r\nhelloX\r\n0\r\n\r\n")), S::hold()},
         NET_OK, 200, NET_ERROR, "hello", 0},
        {"chunk followed by CR CR LF", {S::send(chunked("5\r\nhello\r\r\n0\r\n\r\n")), S::hold()},
         NET_OK, 200, NET_ERROR, "hello", 0},
        {"chunked body cut", {S::send(chunked("5\r\nhel"))},
         NET_OK, 200, NET_ERROR, "hel", 0},
        {"body cut before length", {S::send(ok_head("Content-Length: 10\r\n") + "abcd")},
         NET_OK, 200, NET_ERROR, "abcd", 0},
        {"content coding identity",
         {S::send(ok_head("Content-Encoding: identity\r\nContent-Length: 2\r\n") + "ab"), S::hold()},
         NET_ERROR, 200, IGNORE, "", 0, "compressed"},
        {"unknown transfer coding", {S::send(ok_head("Transfer-Encoding: gzip\r\n")), S::hold()},
         NET_ERROR, 200, IGNORE, "", 0, "transfer coding"},
        {"not found", {S::send("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"), S::hold()},
         NET_ERROR, 404, IGNORE, "", 0},
        // A length read in 32 bits would wrap round to 5 and call the cut body complete.
        {"length over 32 bits, cut", {S::send(ok_head("Content-Length: 4294967301\r\n") + "hello")},
         NET_OK, 200, NET_ERROR, "hello", 0},
        {"chunk size over 32 bits, cut", {S::send(chunked("100000005\r\nhello\r\n0\r\n\r\n"))},
         NET_OK, 200, NET_ERROR, "hello\r\n0\r\n\r\n", 0},
        {"length beyond 64 bits", {S::send(ok_head("Content-Length: 18446744073709551621\r\n") + "hello"), S::hold()},
         NET_ERROR, 200, IGNORE, "", 0, "Content-Length"},
        {"256 lines in all", {S::send(ok_head(header_lines(254, 20) + "Content-Length: 1\r\n") + "z"), S::hold()},
         NET_OK, 200, HTTP_DONE, "z", 1},
        {"257 lines in all", {S::send(ok_head(header_lines(255, 20) + "Content-Length: 1\r\n") + "z"), S::hold()},
         NET_ERROR, 200, IGNORE, "", 0, "more than 256 HTTP header lines"},
        {"not modified", {S::send("HTTP/1.1 304 Not Modified\r\nLast-Modified: x\r\n\r\n")},
         NET_OK, 304, HTTP_DONE, "", IGNORE},
        {"LF line ends, lower-case name", {S::send("HTTP/1.0 200 OK\ncontent-length: 12\n\nhello world!"), S::hold()},
         NET_OK, 200, HTTP_DONE, "hello world!", 1},
        {"header name without value", {S::send(ok_head("Last-Modified\r\nContent-Length\r\n") + "xy")},
         NET_OK, 200, HTTP_DONE, "xy", IGNORE},
        {"closed in the headers", {S::send("HTTP/1.1 200 OK\r\nContent-Le")},
         NET_CLOSED, 200, IGNORE, "", 0},
        {"header line of 16 KiB",
         {S::send(ok_head("X-Long: " + long_value + "\r\nContent-Length: 1\r\n") + "z"), S::hold()},
         NET_OK, 200, HTTP_DONE, "z", 1},
        {"header line over 16 KiB", {S::send(ok_head("X-Long: " + long_value + "v\r\n")), S::hold()},
         NET_ERROR, 200, IGNORE, "", 0, "line longer than 16384 bytes"},
        {"header line that never ends",
         {S::send("HTTP/1.1 200 OK\r\nX-Pad: "), S::send_repeated(std::string(4096, 'a'), 1 << 20)},
         NET_ERROR, 200, IGNORE, "", 0, "line longer than 16384 bytes"},
        {"header lines that never end",
         {S::send("HTTP/1.1 200 OK\r\n"), S::send_repeated("X-Pad: " + std::string(1000, 'a') + "\r\n", 1 << 20)},
         NET_ERROR, 200, IGNORE, "", 0, "more than 256 HTTP header lines"},
        {"header block that never ends",
         {S::send("HTTP/1.1 200 OK\r\n"), S::send_repeated(header_lines(1, 16000), 1 << 20)},
         NET_ERROR, 200, IGNORE, "", 0, "longer than 262144 bytes"},
        {"chunk-size line that never ends",
         {S::send(chunked("")), S::send_repeated(std::string(4096, '1'), 1 << 20)},
         NET_OK, 200, NET_ERROR, "", 0, "chunk-size line longer than 16384 bytes"},
        {"trailer that never ends",
         {S::send(chunked("1\r\na\r\n0\r\n")), S::send_repeated("X-Trailer: 1\r\n", 1 << 20)},
         NET_OK, 200, HTTP_DONE, "a", IGNORE},
        {"line ends that never end",
         {S::send("HTTP/1.1 200 OK\r\n"), S::send_repeated(std::string(4096, '\r'), 1 << 20)},
         NET_ERROR, 200, IGNORE, "", 0, "header line longer than 16384 bytes"},
        {"chunk-size line ends that never end",
         {S::send(chunked("")), S::send_repeated(std::string(4096, '\r'), 1 << 20)},
         NET_OK, 200, NET_ERROR, "", 0, "chunk-size line longer than 16384 bytes"},
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Each case gets a fresh server, so bytes left over from one answer never reach the next
        // case.
        script_server server;
        ASSERT_TRUE(answer_requests(server, c.answer));
        // The chunk size 100000005 is hexadecimal for 2^32 + 5, so the rest of the stream,
        // "hello\r\n0\r\n\r\n", counts as chunk data and the cut is reported as NET_ERROR.
        const fetch_result r = http_fetch(server.url("/file"));
        EXPECT_EQ(r.connect, NET_OK) << c.name;
        EXPECT_EQ(r.headers, c.headers) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        // When the headers fail the body is never read, so IGNORE skips that check.
        if (c.body != IGNORE)
        {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_TRUE(r.data == c.data) << c.name << ": got " << r.data.size() << " bytes";
        if (c.connected_after != IGNORE)
        {
            // connected_after is 0 or 1 in the table and is compared as a bool.
            EXPECT_EQ(r.connected_after, c.connected_after == 1) << c.name;
        }
        if (*c.refusal)
        {
            EXPECT_NE(r.refusal.find(c.refusal), std::string::npos) << c.name << ": " << r.refusal;
        }
        else
        {
            EXPECT_EQ(r.refusal, "") << c.name;
        }
    }
}

TEST(QorHttpRequest, SendsExactlyTheRequestLines)
{
    script_server server;
    std::string err;
    const std::string answer = "HTTP/1.1 304 Not Modified\r\n\r\n";
    ASSERT_TRUE(server.start({S::read_request(), S::send(answer)}, err)) << err;

    fetch_options conditional;
    // The date is sent verbatim in the If-Modified-Since line.
    conditional.if_modified_since = "Tue, 15 Dec 2026 03:00:00 GMT";
    EXPECT_EQ(http_fetch(server.url("/updates/controlptr.xml.pk3"), conditional).code, 304);
    fetch_options head;
    head.head = true;
    head.close = false;
    // HEAD with close false must send no Connection line, and the query with %00 must reach the
    // server unchanged.
    EXPECT_EQ(http_fetch(server.url("/x?a=%00"), head).code, 304);

    // Each http_fetch here uses its own connection, and the server records one request text per
    // connection.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The order is fixed: request line, Host, User-Agent, If-Modified-Since when given,
    // Cache-Control, then Connection: close only when close is set.
    EXPECT_EQ(requests[0], "GET /updates/controlptr.xml.pk3 HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "User-Agent: OmbrixLoader\r\n"
                           "If-Modified-Since: Tue, 15 Dec 2026 03:00:00 GMT\r\n"
                           "Cache-Control: no-cache\r\n"
                           "Connection: close\r\n"
                           "\r\n");
    EXPECT_EQ(requests[1], "HEAD /x?a=%00 HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "User-Agent: OmbrixLoader\r\n"
                           "Cache-Control: no-cache\r\n"
                           "\r\n");
}

TEST(QorHttpRequest, OneConnectionCarriesSeveralRequests)
{
    script_server server;
    std::string err;
    // Two read_request steps on one connection: the second answer is sent only after the second
    // request arrives.
    ASSERT_TRUE(server.start({S::read_request(), S::send(chunked("3\r\none\r\n0\r\n\r\n")), S::read_request(),
                              S::send(ok_head("Content-Length: 3\r\n") + "two"), S::hold()},
                             err))
        << err;
    qor_client client;
    qor_http http;
    http.init(&client, "OmbrixLoader");
    fetch_options keep;
    keep.close = false;
    const fetch_result first = http_fetch(client, http, server.url("/1"), keep);
    EXPECT_EQ(first.body, HTTP_DONE);
    EXPECT_EQ(first.data, "one");
    const fetch_result second = http_fetch(client, http, server.url("/2"), keep);
    EXPECT_EQ(second.body, HTTP_DONE);
    EXPECT_EQ(second.data, "two");
    // A single accepted connection proves the second request reused the first socket after a
    // chunked body ended.
    EXPECT_EQ(server.connections(), 1);
}

// Bytes that come one at a time with pauses, read with a time-out of 0 as the
// engine does, end the same as one read with a long time-out.
TEST(QorHttpSlowServer, ByteAtATimeGivesTheSameResult)
{
    // Content-Length, chunked with an extension and a trailer, and close-delimited framing, each
    // carrying "abcdef".
    const std::string responses[] = {
        ok_head("Content-Length: 6\r\nLast-Modified: Mon\r\n") + "abcdef",
        chunked("3\r\nabc\r\n3;x\r\ndef\r\n0\r\nT: 1\r\n\r\n"),
        ok_head("") + "abcdef",
    };
    for (const std::string& response : responses)
    {
        fetch_result results[2];
        for (int slow = 0; slow < 2; ++slow)
        {
            script_server server;
            std::string err;
            // The slow run sends one byte every 2 ms while the fast run sends everything at once.
            ASSERT_TRUE(server.start({S::read_request(), slow ? S::send_slowly(response, 2) : S::send(response)}, err))
                << err;
            fetch_options options;
            // A time-out of 0 returns as soon as nothing is waiting, so the slow run takes many
            // calls and each call must resume where the last one stopped.
            options.timeout_ms = slow ? 0 : 2000;
            results[slow] = http_fetch(server.url("/"), options);
        }
        EXPECT_EQ(results[1].headers, NET_OK) << response;
        EXPECT_EQ(results[1].headers, results[0].headers) << response;
        EXPECT_EQ(results[1].body, HTTP_DONE) << response;
        EXPECT_EQ(results[1].body, results[0].body) << response;
        EXPECT_EQ(results[1].data, "abcdef") << response;
        EXPECT_EQ(results[1].data, results[0].data) << response;
        // Last-Modified must also survive the header block arriving byte by byte.
        EXPECT_EQ(results[1].last_modified, results[0].last_modified) << response;
    }
}

// A server that sends each byte well within every wait but never finishes:
// the time-out bounds each call as a whole, so the caller gets control back
// (to update its dialog, to see Cancel) while the bytes trickle in, and the
// next call carries on where this one stopped.
TEST(QorHttpSlowServer, TricklingBytesDoNotHoldACall)
{
    const std::string pad(60, 's');
    // The pad makes each slow part about 70 to 110 bytes, around 2 to 3 s at 25 ms a byte; the
    // chunk-size case puts 60 leading zeros before the size, which still reads as 2, and reads its
    // body with FillBuf.
    struct
    {
        const char* name;
        std::string before; // sent at once
        std::string slow;   // then one byte every 25 ms
        bool fill_buf;      // read the body with FillBuf
        std::string body;
    } cases[] = {
        {"header block", "", ok_head("X-Slow: " + pad + "\r\nContent-Length: 2\r\n") + "ok", false, "ok"},
        {"chunk-size lines", chunked(""), std::string(60, '0') + "2\r\nok\r\n0\r\n\r\n", true, "ok"},
        {"trailer", chunked("2\r\nok\r\n0\r\n"), "X-Trailer: " + pad + "\r\n\r\n", false, "ok"},
    };
    for (const auto& c : cases)
    {
        script_server server;
        std::string err;
        ASSERT_TRUE(server.start({S::read_request(), S::send(c.before), S::send_slowly(c.slow, 25), S::hold()}, err))
            << err;
        qor_client client;
        qor_http http;
        http.init(&client, "t");
        ASSERT_EQ(client.connect_to_host("127.0.0.1", server.port(), 2000), NET_OK);
        http.StartGet("127.0.0.1", "/", true, 1000, "");

        int timeouts = 0;
        int r = NET_TIMEOUT;
        // Up to 500 calls of 150 ms each; the loop ends on the first result other than
        // NET_TIMEOUT.
        for (int i = 0; i < 500 && r == NET_TIMEOUT; ++i)
        {
            r = http.GetHeaders(150);
            timeouts += r == NET_TIMEOUT;
        }
        ASSERT_EQ(r, NET_OK) << c.name;
        std::string body;
        r = NET_OK;
        // NET_OK and NET_TIMEOUT both mean carry on; HTTP_DONE or an error ends the loop.
        for (int i = 0; i < 5000 && (r == NET_OK || r == NET_TIMEOUT); ++i)
        {
            if (c.fill_buf)
            {
                std::string piece;
                r = http.FillBuf(piece, 150);
                body += piece;
            }
            else
            {
                char buf[64];
                int got = 0;
                r = http.Receive(buf, sizeof buf, &got, 150);
                // On a time-out got comes back 0, so appending it adds nothing.
                body.append(buf, static_cast<size_t>(got));
            }
            timeouts += r == NET_TIMEOUT;
        }
        EXPECT_EQ(r, HTTP_DONE) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
        // About 2 s of trickling against calls of 150 ms: several calls
        // must have come back before the end.
        EXPECT_GE(timeouts, 3) << c.name;
    }
}

// A request already sent to a scripted server, for tests that drive the
// steps by hand.
class ScriptedRequest : public ::testing::Test
{
protected:
    void begin(const std::vector<step>& answer, const char* user_agent = "t")
    {
        std::vector<step> script = {S::read_request()};
        script.insert(script.end(), answer.begin(), answer.end());
        std::string err;
        ASSERT_TRUE(server.start(script, err)) << err;
        http.init(&client, user_agent);
        ASSERT_EQ(client.connect_to_host("127.0.0.1", server.port(), 2000), NET_OK);
        http.StartGet("127.0.0.1", "/", true, 1000, "");
    }

    script_server server;
    qor_client client;
    qor_http http;
};

TEST_F(ScriptedRequest, ChunkSizeBytesAloneGiveAnEmptyPiece)
{
    // chunked("") sends only the headers; after a 50 ms pause a single chunk-size digit arrives
    // with no line end after it.
    begin({S::send(chunked("")), S::pause(50), S::send("1"), S::hold()});
    ASSERT_EQ(http.GetHeaders(2000), NET_OK);
    char buf[8];
    int got = 99;
    // The call returns NET_OK with an empty piece rather than waiting out its 2000 ms for the rest
    // of the chunk-size line.
    EXPECT_EQ(http.Receive(buf, sizeof buf, &got, 2000), NET_OK);
    EXPECT_EQ(got, 0);
    // Nothing more ever comes, so the next call times out and got stays 0.
    EXPECT_EQ(http.Receive(buf, sizeof buf, &got, 10), NET_TIMEOUT);
    EXPECT_EQ(got, 0);
}

TEST_F(ScriptedRequest, TimeOutsLeaveTheConnectionUsable)
{
    // Headers and body each come 300 ms late, so the first calls below expire before any byte
    // arrives.
    begin({S::pause(300), S::send(ok_head("Content-Length: 4\r\n")), S::pause(300), S::send("data"), S::hold()});
    EXPECT_EQ(http.GetHeaders(0), NET_TIMEOUT);
    EXPECT_EQ(http.GetHeaders(20), NET_TIMEOUT);
    EXPECT_TRUE(client.is_connected());
    int r = NET_TIMEOUT;
    // 200 calls of 20 ms give up to about 4 s, well past the 300 ms pause.
    for (int i = 0; i < 200 && r == NET_TIMEOUT; ++i)
        r = http.GetHeaders(20);
    ASSERT_EQ(r, NET_OK);
    char buf[8];
    int got = 99;
    // The body is still 300 ms away: this call times out with got 0 and the connection stays up
    // for the next call.
    EXPECT_EQ(http.Receive(buf, sizeof buf, &got, 20), NET_TIMEOUT);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(client.is_connected());
    r = NET_TIMEOUT;
    for (int i = 0; i < 200 && r == NET_TIMEOUT; ++i)
        r = http.Receive(buf, sizeof buf, &got, 20);
    ASSERT_EQ(r, NET_OK);
    EXPECT_EQ(std::string(buf, got), "data");
    // All 4 bytes of Content-Length: 4 have arrived, so the next call reports HTTP_DONE.
    EXPECT_EQ(http.Receive(buf, sizeof buf, &got, 20), HTTP_DONE);
}

TEST_F(ScriptedRequest, SilentServerOnlyTimesOut)
{
    begin({S::hold()});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(http.GetHeaders(30), NET_TIMEOUT);
    EXPECT_TRUE(client.is_connected());
    // No status line has been read, so the result code is still 0.
    EXPECT_EQ(http.GetResultCode(), 0);
}

// A server may keep every single read short and still never finish: one-byte
// chunks behind long chunk extensions, or a header block dripping in under
// its limits. The deadline ends the exchange however the bytes come.
TEST(QorHttpDeadline, EndsAStreamThatNeverFinishes)
{
    // Each chunk has size 1 behind a 16000-byte extension, keeping every chunk-size line under the
    // 16384-byte limit while each chunk carries one byte.
    const std::string chunk = "1;" + std::string(16000, 'x') + "\r\na\r\n";
    struct
    {
        const char* name;
        std::vector<step> answer;
        bool body; // the stream is in the body (else in the headers)
    } cases[] = {
        {"endless one-byte chunks", {S::send(chunked("")), S::send_repeated(chunk, size_t(1) << 40)}, true},
        {"headers dripping in", {S::send_slowly("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(5000, 's'), 2)}, false},
    };
    for (const auto& c : cases)
    {
        script_server server;
        ASSERT_TRUE(answer_requests(server, c.answer));
        qor_client client;
        qor_http http;
        http.init(&client, "t");
        ASSERT_EQ(client.connect_to_host("127.0.0.1", server.port(), 2000), NET_OK);
        const uint32_t start = refresh_timer();
        // The deadline is 500 ms counted from start and is set before StartGet.
        http.set_deadline(start, 500);
        http.StartGet("127.0.0.1", "/", true, 1000, "");
        char buf[64];
        int got = 0;
        // Each call may wait 5000 ms, far longer than the deadline, so it is the deadline and not
        // a call's own time-out that ends the stream.
        auto next = [&] { return c.body ? http.Receive(buf, sizeof buf, &got, 5000) : http.GetHeaders(5000); };
        if (c.body)
        {
            ASSERT_EQ(http.GetHeaders(5000), NET_OK) << c.name;
        }
        // Far more calls than the deadline allows at any speed of this
        // machine; each returns as soon as its byte is there.
        int r = NET_OK;
        for (long i = 0; i < 100000000L && r == NET_OK; ++i)
            r = next();
        const uint32_t took = get_elapsed_ms(start);
        EXPECT_EQ(r, NET_TIMEOUT) << c.name;
        EXPECT_TRUE(http.deadline_passed()) << c.name;
        EXPECT_GE(took, 500u) << c.name;
        // 3000 ms is below one call's 5000 ms wait, so this passes only if the deadline cut a wait
        // short.
        EXPECT_LT(took, 3000u) << c.name;
        // Past the deadline nothing is read or waited for.
        EXPECT_EQ(next(), NET_TIMEOUT) << c.name;
        // Once the deadline has passed, a further call returns within 100 ms.
        EXPECT_LT(get_elapsed_ms(start), took + 100) << c.name;
        // The deadline ends the exchange but leaves the socket connected.
        EXPECT_TRUE(client.is_connected()) << c.name;
    }
}

TEST_F(ScriptedRequest, FillBufCollectsTheWholeBody)
{
    const std::string body(5000, 'q');
    // 1388 is 5000 in hexadecimal, the size of body.
    begin({S::send(chunked("1388\r\n" + body + "\r\n0\r\n\r\n")), S::hold()}, "PortChecker");
    ASSERT_EQ(http.GetHeaders(2000), NET_OK);
    // out starts non-empty, and the check shows that FillBuf replaces its contents rather than
    // appending to them.
    std::string out = "old";
    EXPECT_EQ(http.FillBuf(out, 2000), HTTP_DONE);
    EXPECT_EQ(out, body);
}
} // namespace

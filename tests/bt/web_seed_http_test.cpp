// Where a web seed's files are, and how an answer to a range request is
// judged, over plain strings.
#include "bt/web_seed_http.h"
#include "net/http_head.h"

#include <gtest/gtest.h>

namespace
{
// The lines of a head, as a web seed's connection reads them.
std::vector<std::string> lines_of(const std::string& head)
{
    // Each pass hands the reader everything not yet consumed and advances by the count it reports
    // as used. The first event other than LINE ends the list, whatever the reader reports at that
    // point.
    http_head_reader reader(16384, 128, 16384);
    std::vector<std::string> lines;
    size_t used = 0;
    for (size_t at = 0; at < head.size(); at += used)
    {
        const http_head_reader::event e = reader.take(head.data() + at, head.size() - at, used);
        if (e != http_head_reader::LINE)
            break;
        lines.push_back(reader.line());
    }
    return lines;
}

// The head goes through the same line splitting a connection uses before it reaches
// parse_range_answer. offset and length give the range asked. file_length is the total a
// Content-Range must name: the 2000-total case below is refused for a 1000-byte file.
bool parse(const std::string& head, const std::string& url, uint64_t offset, uint64_t length, uint64_t file_length,
           range_answer& out, std::string& err)
{
    return parse_range_answer(lines_of(head), url, offset, length, file_length, out, err);
}
} // namespace

// As the cases show, a single-file URL is used as it stands unless it ends in '/', in which case
// the encoded name is appended. A multi-file URL joins base, name and path with exactly one '/'
// between them. The '/' inside path is kept; letters, digits and "~_-." pass unchanged. Every
// other byte, including '%' and each byte of a UTF-8 sequence, becomes %XX in upper-case hex, so
// "b%.dat" becomes "b%25.dat".
TEST(WebSeedUrl, FileUrls)
{
    struct
    {
        const char* base;
        const char* name;
        const char* path; // empty: single-file torrent
        const char* url;
    } cases[] = {
        {"http://h/files/game.bin", "game.bin", "", "http://h/files/game.bin"},
        {"http://h/files/other-name", "game.bin", "", "http://h/files/other-name"},
        {"http://h/files/", "Game Disc #1.bin", "", "http://h/files/Game%20Disc%20%231.bin"},
        {"http://h/d", "Game", "a.dat", "http://h/d/Game/a.dat"},
        {"http://h/d/", "Game", "a.dat", "http://h/d/Game/a.dat"},
        {"http://h:8080/d/", "My Game", "sub dir/b%.dat", "http://h:8080/d/My%20Game/sub%20dir/b%25.dat"},
        {"http://h/", "n", "x~y_z-1.2/?#&=+", "http://h/n/x~y_z-1.2/%3F%23%26%3D%2B"},
        {"http://h/", "\xc3\xa9", "\x01", "http://h/%C3%A9/%01"},
    };
    // The single-file flag is derived from the path being empty.
    for (const auto& c : cases)
        EXPECT_EQ(web_seed_file_url(c.base, c.name, c.path, *c.path == '\0'), c.url) << c.base << " " << c.path;
}

// Accepted: only the lower-case http scheme, with a host, no raw space or CR/LF, and a port that
// fits in 16 bits. 99999 is refused, while %20 escapes are fine.
TEST(WebSeedUrl, OnlyPlainHttpUrlsAreUsed)
{
    for (const char* good : {"http://127.0.0.1:8080/x", "http://host/", "http://h/a%20b"})
        EXPECT_TRUE(url_is_plain_http(good)) << good;
    for (const char* bad : {"https://host/x", "ftp://h/", "http:///x", "http://h/a b", "http://h/a\r\nX: y",
                            "HTTP://h/", "http://h:99999/"})
        EXPECT_FALSE(url_is_plain_http(bad)) << bad;
}

TEST(WebSeedAnswer, RangeAnswers)
{
    // Asked: bytes 100-199 of a 1000-byte file.
    const std::string ok = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n";
    struct
    {
        std::string head;
        bool accepted;
        const char* err_part; // of the refusal; for an accepted answer, "redirect" or the body length
    } cases[] = {
        {ok + "Content-Length: 100\r\n\r\n", true, "100"},
        {ok + "content-length:100\r\nConnection: close\r\n\r\n", true, "100"},
        {"http/1.1 206 P\nCONTENT-RANGE:  BYTES 100-199/1000 \nContent-Length:\t100\n\n", true, "100"},
        {ok + "Content-Length: +100\r\n\r\n", false, "unreadable Content-Length"},
        {ok + "Content-Length: 100 100\r\n\r\n", false, "unreadable Content-Length"},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 100-199/*\r\nContent-Length: 100\r\n\r\n", true, "100"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n", false, "answered with status 404 (Not Found)"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", false, "the whole file (status 200"},
        {"HTTP/1.1 206 P\r\nContent-Length: 100\r\n\r\n", false, "sent no Content-Range"},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-99/1000\r\nContent-Length: 100\r\n\r\n", false,
         "sent the wrong Content-Range (\"bytes 0-99/1000\" for bytes 100-199/1000)"},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 100-199/2000\r\nContent-Length: 100\r\n\r\n", false,
         "wrong Content-Range"},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 100-199/1000x\r\nContent-Length: 100\r\n\r\n", false,
         "wrong Content-Range"},
        {"HTTP/1.1 206 P\r\nContent-Range: items 100-199/1000\r\nContent-Length: 100\r\n\r\n", false,
         "wrong Content-Range"},
        {ok + "Content-Length: 101\r\n\r\n", false, "sent a body longer than asked (101 bytes for 100)"},
        {ok + "Content-Length: 99\r\n\r\n", false, "shorter than asked"},
        {ok + "\r\n", false, "sent no Content-Length"},
        {ok + "Content-Length: 100\r\nContent-Length: 101\r\n\r\n", false, "unreadable Content-Length"},
        {ok + "Content-Length: 99999999999999999999\r\n\r\n", false, "unreadable Content-Length"},
        {ok + "Transfer-Encoding: chunked\r\n\r\n", false, "encoded body"},
        {ok + "Content-Length: 100\r\nContent-Encoding: gzip\r\n\r\n", false, "encoded body"},
        {"ICY 200 OK\r\n\r\n", false, "not an HTTP answer"},
        {"HTTP/1.1 2x6 P\r\n\r\n", false, "not an HTTP answer"},
        {"", false, "not an HTTP answer"},
        {"HTTP/1.1 302 Found\r\nLocation: http://other:81/y\r\nContent-Length: 5\r\n\r\n", true, "redirect"},
        {"HTTP/1.1 301 Moved\r\nLocation: /moved/x\r\nContent-Length: 0\r\n\r\n", true, "redirect"},
        {"HTTP/1.1 307 T\r\nLocation: https://h/x\r\n\r\n", false, "redirected to https://h/x, which is not"},
        {"HTTP/1.1 308 T\r\nLocation: //evil/x\r\n\r\n", false, "which is not an http:// URL"},
        {"HTTP/1.1 302 T\r\n\r\n", false, "redirected to nowhere"},
        {"HTTP/1.1 302 T\r\nLocation: http://h/a b\r\n\r\n", false, "cannot be used"},
    };
    for (const auto& c : cases)
    {
        range_answer a;
        std::string err;
        // Asking 100 bytes at offset 100 of a 1000-byte file means the only Content-Range that
        // fits is "bytes 100-199/1000" (last = 100 + 100 - 1 = 199), and the only fitting
        // Content-Length is 100. The total may also be "*".
        const bool accepted = parse(c.head, "http://h:8/x", 100, 100, 1000, a, err);
        EXPECT_EQ(accepted, c.accepted) << c.head << " / " << err;
        if (!accepted)
            EXPECT_NE(err.find(c.err_part), std::string::npos) << c.head << " / " << err;
        else if (std::string(c.err_part) == "redirect")
            EXPECT_TRUE(a.redirect) << c.head;
        else
            EXPECT_EQ(std::to_string(a.body_length), c.err_part) << c.head;
    }
    range_answer a;
    std::string err;
    ASSERT_TRUE(parse("HTTP/1.1 301 M\r\nLocation: /moved/x\r\n\r\n", "http://h:8/x", 100, 100, 1000, a, err));
    EXPECT_EQ(a.location, "http://h:8/moved/x");
    EXPECT_TRUE(a.close) << "without a length the redirect's page ends with the connection";
    // On an accepted range answer, close follows a "Connection: close" header. The earlier
    // redirect's close came from its missing length instead.
    ASSERT_TRUE(parse(ok + "Content-Length: 100\r\nConnection: close\r\n\r\n", "http://h/x", 100, 100, 1000, a, err));
    EXPECT_TRUE(a.close);
}

// Status 200 is taken only when the whole file was asked, from offset 0 with length equal to
// file_length, and Content-Length equals that size. A 1001-byte body, or asking 999 of 1000 bytes,
// is refused.
TEST(WebSeedAnswer, WholeFileMayComeWithStatus200)
{
    range_answer a;
    std::string err;
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "http://h/x", 0, 1000, 1000, a, err)) << err;
    EXPECT_EQ(a.body_length, 1000u);
    EXPECT_FALSE(parse("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", "http://h/x", 0, 1000, 1000, a, err));
    EXPECT_FALSE(parse("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "http://h/x", 0, 999, 1000, a, err));
    // The Content-Range "bytes 0-0/1" does not match a request at offset 5, so this answer is
    // refused.
    EXPECT_FALSE(parse("HTTP/1.1 206 P\r\nContent-Range: bytes 0-0/1\r\nContent-Length: 1\r\n\r\n", "http://h/x", 5, 1,
                       1, a, err))
        << "a range outside the file is never asked";
}

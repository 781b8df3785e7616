// Reading an HTTP response head from bytes, and the parts of its lines.
#include "net/http_head.h"

#include <gtest/gtest.h>

namespace
{
// Feeds bytes in pieces of `piece` bytes; the lines read, "|"-joined, then
// how it ended ("end", "more" or the refusal), and where the body begins.
std::string read_head(const std::string& bytes, size_t piece, size_t& body_at)
{
    // The cases below rest on these limits: lines up to 8 bytes, at most 4 lines, and a whole head
    // of 30 bytes. Three 8-byte lines make 24 and pass, while a fourth would reach 32.
    http_head_reader r(8, 4, 30);
    std::string out;
    size_t at = 0;
    body_at = std::string::npos;
    while (at < bytes.size())
    {
        const size_t n = std::min(piece, bytes.size() - at);
        size_t used = 0;
        // take may stop in the middle of a piece after a LINE, so at moves on by used only. The
        // next call resumes at the first byte not yet consumed.
        const http_head_reader::event e = r.take(bytes.data() + at, n, used);
        EXPECT_LE(used, n);
        at += used;
        switch (e)
        {
        case http_head_reader::NEED_MORE:
            // Asking for more without consuming the whole piece would make this loop spin on the
            // same bytes.
            EXPECT_EQ(used, n);
            continue;
        case http_head_reader::LINE:
            out += r.line() + "|";
            continue;
        case http_head_reader::END:
            // at now points just past the empty line, at the first body byte. For "HTTP/1.1\r\nA:
            // b\r\n\r\nbody" that is 10 + 6 + 2 = 18.
            body_at = at;
            return out + "end";
        case http_head_reader::LINE_TOO_LONG:
            return out + "line too long";
        case http_head_reader::TOO_MANY_LINES:
            return out + "too many lines";
        case http_head_reader::HEAD_TOO_LONG:
            return out + "head too long";
        }
    }
    // The bytes ran out before the empty line that ends the head.
    return out + "more";
}

// Each case runs in pieces of 1, 3 and 1000 bytes, so the lines, the ending and body_at must not
// depend on where a piece splits.
TEST(HttpHeadReader, LinesLimitsAndTheBodysStart)
{
    struct
    {
        std::string bytes;
        const char* read;
        size_t body_at; // npos: no end
    } cases[] = {
        {"HTTP/1.1\r\nA: b\r\n\r\nbody", "HTTP/1.1|A: b|end", 18},
        {"S\nA: b\n\nbody", "S|A: b|end", 8},    // bare LFs
        {"S\r\r\nA\rB\r\n\r\n", "S|AB|end", 11}, // every CR is dropped
        {"S\r\nA: b\r\n", "S|A: b|more", std::string::npos},
        {"\r\n", "end", 2},
        {"12345678\r\n\r\n", "12345678|end", 12}, // a line as long as allowed
        {"123456789\r\n", "line too long", std::string::npos},
        {"1234567\r\r\r\n", "line too long", std::string::npos}, // CRs count beyond the line end's own
        {"1234567\r\r\n\r\n", "1234567|end", 12},
        {"a\nb\nc\n\n", "a|b|c|end", 7},
        {"a\nb\nc\nd\n\n", "a|b|c|d|end", 9},
        {"a\nb\nc\nd\ne\n\n", "a|b|c|d|too many lines", std::string::npos},
        {"1234567\n1234567\n1234567\n1234567\n\n", "1234567|1234567|1234567|head too long", std::string::npos},
    };
    for (const auto& c : cases)
    {
        // One byte at a time splits every CR LF pair. Three bytes splits lines at odd places. 1000
        // bytes delivers the whole input in one call.
        for (size_t piece : {size_t(1), size_t(3), size_t(1000)})
        {
            size_t body_at = 0;
            EXPECT_EQ(read_head(c.bytes, piece, body_at), c.read) << c.bytes << " in pieces of " << piece;
            EXPECT_EQ(body_at, c.body_at) << c.bytes << " in pieces of " << piece;
        }
    }
}

// Status lines are read strictly: the version word in any case but only HTTP/1.x with a digit, one
// space, then exactly three digits. Blanks before the reason are dropped, while blanks inside it
// are kept.
TEST(HttpHead, StatusLines)
{
    struct
    {
        const char* line;
        bool ok;
        int code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 206 Partial Content", true, 206, "Partial Content"},
        {"http/1.0 404 Not  Found", true, 404, "Not  Found"},
        {"HTTP/1.1 302", true, 302, ""},
        {"HTTP/1.1 200  OK", true, 200, "OK"},
        {"HTTP/1.1  200 OK", false, 0, ""},
        {"HTTP/1.1 20 OK", false, 0, ""},
        {"HTTP/1.1 2x6 P", false, 0, ""},
        {"HTTP/1.1 2000", false, 0, ""},
        {"HTTP/2 200 OK", false, 0, ""},
        {"HTTP/1.x 200 OK", false, 0, ""},
        {"ICY 200 OK", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases)
    {
        // The sentinels -1 and "x" show that a refused line still resets code to 0 and reason to
        // empty.
        int code = -1;
        std::string reason = "x";
        EXPECT_EQ(http_status_line(c.line, code, reason), c.ok) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_EQ(reason, c.reason) << c.line;
    }
}

// Only the first colon splits a field, so the Location value keeps its own colon. The name is kept
// as written, and the value loses blanks and tabs at both ends.
TEST(HttpHead, FieldsAndNumbers)
{
    struct
    {
        const char* line;
        bool ok;
        const char* name;
        const char* value;
    } fields[] = {
        {"Content-Length: 12", true, "Content-Length", "12"},
        {"content-length:12", true, "content-length", "12"},
        {"Location: \t http://h/a:b \t", true, "Location", "http://h/a:b"},
        {"X-Empty:", true, "X-Empty", ""},
        {"No colon", false, "", ""},
    };
    for (const auto& f : fields)
    {
        std::string name;
        std::string value;
        EXPECT_EQ(http_header_field(f.line, name, value), f.ok) << f.line;
        EXPECT_EQ(name, f.name) << f.line;
        EXPECT_EQ(value, f.value) << f.line;
    }
    // Names match whole and without regard to case. A token must be a whole comma-separated item
    // of the list, so "closed" does not match "close".
    EXPECT_TRUE(http_name_is("CONTENT-range", "Content-Range"));
    EXPECT_FALSE(http_name_is("Content-Ranges", "Content-Range"));
    EXPECT_TRUE(http_value_is("Chunked", "chunked"));
    EXPECT_TRUE(http_has_token("keep-alive, Close", "close"));
    EXPECT_TRUE(http_has_token("close", "close"));
    EXPECT_FALSE(http_has_token("closed,x", "close"));
    EXPECT_FALSE(http_has_token("", "close"));

    // http_number stops at the first non-digit after digits ("x12y3" reads 12), yet "1 f" in base
    // 16 reads 0x1f = 31. An empty text reads 0, and only a value past UINT64_MAX fails.
    // http_digits wants plain decimal digits that fit.
    struct
    {
        const char* text;
        int base;
        bool ok;
        uint64_t value;
        bool digits; // http_digits accepts it
    } numbers[] = {
        {"12", 10, true, 12, true},
        {"x12y3", 10, true, 12, false},
        {"", 10, true, 0, false},
        {"18446744073709551615", 10, true, UINT64_MAX, true},
        {"18446744073709551616", 10, false, 0, false},
        {"9999999999999999999", 10, true, 9999999999999999999u, true},
        {"+5", 10, true, 5, false},
        {"ff", 16, true, 255, false},
        {"1 f", 16, true, 31, false},
        {"10000000000000000", 16, false, 0, true}, // decimal digits all the same
    };
    for (const auto& n : numbers)
    {
        // v starts at 7 and is checked only on success, so nothing relies on what a failed read
        // leaves in it.
        uint64_t v = 7;
        EXPECT_EQ(http_number(n.text, n.base, v), n.ok) << n.text;
        if (n.ok)
        {
            EXPECT_EQ(v, n.value) << n.text;
        }
        EXPECT_EQ(http_digits(n.text, v), n.digits) << n.text;
    }
}
} // namespace

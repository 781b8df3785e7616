/*
 * Splits the head of an HTTP/1.x response into lines as bytes arrive, enforcing the reader's three
 * limits, and then picks the parts of one line apart. take hands out one line per call and stops
 * at it, so the caller reads line() and calls again with the bytes after `used`; reset clears the
 * counters for the next head but keeps the limits. The free functions read a single line or value
 * and keep no state.
 */
#include "net/http_head.h"

#include <cctype>
#include <cstring>

namespace
{
char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ignoring_case(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}
} // namespace

http_head_reader::event http_head_reader::take(const char* data, size_t len, size_t& used)
{
    for (used = 0; used < len;)
    {
        const char c = data[used++];
        // Every byte counts against the whole head, line ends included, and is checked before
        // anything else.
        if (++m_bytes > m_max_bytes)
            return HEAD_TOO_LONG;
        // CR bytes count toward m_line_bytes, which may reach m_max_line + 1, so one CR fits after
        // a full line. With max 4, "abcd\r\n" passes, but "abcde" fails on the 'e' and "abcd\r\r"
        // fails on the second CR. LF is never counted.
        if (c != '\n' && (++m_line_bytes > m_max_line + 1 || (c != '\r' && m_line.size() >= m_max_line)))
            return LINE_TOO_LONG;
        if (c == '\r')
            continue;
        if (c != '\n')
        {
            m_line += c;
            continue;
        }
        m_line_bytes = 0;
        // The empty line is not counted against m_max_lines.
        if (m_line.empty())
            return END;
        if (++m_lines > m_max_lines)
            return TOO_MANY_LINES;
        // After the swap m_line holds the previous line, hence the clear.
        m_done.swap(m_line);
        m_line.clear();
        return LINE;
    }
    return NEED_MORE;
}

// The limits given to the constructor stay as they were.
void http_head_reader::reset()
{
    m_line.clear();
    m_done.clear();
    m_line_bytes = 0;
    m_lines = 0;
    m_bytes = 0;
}

bool http_status_line(const std::string& line, int& code, std::string& reason)
{
    code = 0;
    reason.clear();
    // "HTTP/1." and the minor version, a space, three digits.
    if (line.size() < 12 || !equal_ignoring_case(line.substr(0, 7), "HTTP/1.") ||
        !std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ')
        return false;
    for (size_t i = 9; i < 12; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return false;
    // A fourth digit refuses the line: "HTTP/1.1 2000" is false.
    if (line.size() > 12 && !is_blank(line[12]))
        return false;
    // "HTTP/1.1 404 Not Found" gives code 404 and reason "Not Found"; blanks before the reason are
    // skipped, trailing ones kept.
    code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    size_t from = 12;
    while (from < line.size() && is_blank(line[from]))
        ++from;
    reason = line.substr(from);
    return true;
}

bool http_header_field(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    // The name is not trimmed, so "Name : v" gives the name "Name ". Only the first colon splits,
    // so a value keeps its own colons.
    name = line.substr(0, colon);
    size_t from = colon + 1;
    size_t to = line.size();
    while (from < to && is_blank(line[from]))
        ++from;
    while (to > from && is_blank(line[to - 1]))
        --to;
    value = line.substr(from, to - from);
    return true;
}

bool http_name_is(const std::string& name, const char* want)
{
    return equal_ignoring_case(name, want);
}

bool http_value_is(const std::string& value, const char* want)
{
    return equal_ignoring_case(value, want);
}

bool http_has_token(const std::string& value, const char* want)
{
    // Using <= lets a value ending in a comma yield a last, empty word; "keep-alive, Close" finds
    // "close".
    for (size_t start = 0; start <= value.size();)
    {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        size_t a = start;
        size_t b = end;
        while (a < b && is_blank(value[a]))
            ++a;
        while (b > a && is_blank(value[b - 1]))
            --b;
        if (equal_ignoring_case(value.substr(a, b - a), want))
            return true;
        start = end + 1;
    }
    return false;
}

bool http_number(const std::string& text, int base, uint64_t& out)
{
    auto digit = [base](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (base == 16 && c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // With no digit at all the result is 0 and true.
    out = 0;
    bool started = false;
    for (char c : text)
    {
        const int d = digit(c);
        if (d < 0)
        {
            // Decimal "  42abc7" gives 42; hexadecimal "1a-2" gives 0x1a2.
            if (started && base == 10)
                break;
            continue;
        }
        started = true;
        // Checked before multiplying, so out * base + d can never pass UINT64_MAX.
        if (out > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return true;
}

bool http_digits(const std::string& text, uint64_t& out)
{
    out = 0;
    // An empty text is false; the character check rejects signs and blanks before http_number
    // could skip them.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && http_number(text, 10, out);
}

// The head of an HTTP/1.x response, read from bytes: its lines, framed with
// limits on a line's length, the number of lines and the whole head's size
// (a server that never ends a line or the head must not exhaust memory), and
// the parts of a line: the status line's code, a header field's name and
// value, the numbers in a value. The HTTP client and the web seeds both read
// their answers' heads with it; each decides for itself what it accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class http_head_reader
{
public:
    enum event
    {
        NEED_MORE,      // every byte taken, the line goes on
        LINE,           // line() holds a complete header or status line
        END,            // the empty line that ends the head
        LINE_TOO_LONG,  // refused: the reader stops there
        TOO_MANY_LINES, // refused
        HEAD_TOO_LONG   // refused
    };
    http_head_reader(size_t max_line, size_t max_lines, size_t max_bytes)
        : m_max_line(max_line), m_max_lines(max_lines), m_max_bytes(max_bytes)
    {
    }
    // Takes bytes up to the end of the next line; `used` says how many (the
    // body, or the next line, starts after them). A line ends at LF; every
    // CR is dropped, but counts against the line beyond the one of its CR LF.
    event take(const char* data, size_t len, size_t& used);
    // The line of the last LINE event, without its line end.
    const std::string& line() const { return m_done; }
    // Some of the head has arrived.
    bool started() const { return m_bytes > 0; }
    // Starts over, for a new head.
    void reset();

private:
    size_t m_max_line;
    size_t m_max_lines;
    size_t m_max_bytes;
    std::string m_line;
    std::string m_done;
    size_t m_line_bytes = 0; // line ends included
    size_t m_lines = 0;
    size_t m_bytes = 0;
};

// "HTTP/1.x NNN reason" (the protocol name in any case): the code and the
// reason phrase. False for anything else.
bool http_status_line(const std::string& line, int& code, std::string& reason);

// "Name: value": the name as sent and the value without the blanks around
// it. False for a line without a colon.
bool http_header_field(const std::string& line, std::string& name, std::string& value);

// Header names compare without regard to ASCII case.
bool http_name_is(const std::string& name, const char* want);

// A field value without regard to ASCII case ("chunked", "bytes").
bool http_value_is(const std::string& value, const char* want);
// One of the comma-separated words of a value is `want`, without regard to
// ASCII case ("Connection: keep-alive, close").
bool http_has_token(const std::string& value, const char* want);

// The number in text: what precedes the first digit is skipped, and for a
// decimal number reading stops at the first non-digit after it (a hex one
// skips non-digits throughout). False when it does not fit 64 bits, rather
// than wrapping round to a small length.
bool http_number(const std::string& text, int base, uint64_t& out);

// Decimal digits and nothing else, within 64 bits.
bool http_digits(const std::string& text, uint64_t& out);

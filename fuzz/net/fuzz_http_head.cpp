// Response heads from strangers through the head reader, fed in pieces of
// a size the first byte chooses, with every line split as the HTTP client
// and the web seeds split it. The reader never takes more than it is given,
// never passes its limits, and never hands out a line with a line end in it.
#include "net/http_head.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 97;
    const char* in = reinterpret_cast<const char*>(data) + 1;
    const size_t len = size - 1;
    constexpr size_t MAX_LINE = 300;
    constexpr size_t MAX_LINES = 20;
    constexpr size_t MAX_BYTES = 3000;
    http_head_reader reader(MAX_LINE, MAX_LINES, MAX_BYTES);
    size_t at = 0;
    size_t lines = 0;
    while (at < len)
    {
        const size_t n = piece < len - at ? piece : len - at;
        size_t used = 0;
        const http_head_reader::event e = reader.take(in + at, n, used);
        if (used > n || (e == http_head_reader::NEED_MORE && used != n))
            abort();
        at += used;
        // The byte that passes a limit is taken with the refusal.
        const bool refused =
            e != http_head_reader::NEED_MORE && e != http_head_reader::LINE && e != http_head_reader::END;
        if (at > MAX_BYTES + (refused ? 1 : 0))
            abort();
        if (e == http_head_reader::NEED_MORE)
            continue;
        if (e != http_head_reader::LINE)
            break;
        const std::string& line = reader.line();
        if (line.empty() || line.size() > MAX_LINE || line.find_first_of("\r\n") != std::string::npos ||
            ++lines > MAX_LINES)
            abort();
        int code = -1;
        std::string reason;
        if (http_status_line(line, code, reason) ? code < 0 || code > 999 : code != 0)
            abort();
        std::string name;
        std::string value;
        if (http_header_field(line, name, value))
        {
            auto blank = [](char c) { return c == ' ' || c == '\t'; };
            if (name.size() + value.size() >= line.size() || name.find(':') != std::string::npos ||
                (!value.empty() && (blank(value.front()) || blank(value.back()))))
                abort();
            uint64_t number = 0;
            http_number(value, 10, number);
            http_number(value, 16, number);
            if (http_digits(value, number) && value.find_first_not_of("0123456789") != std::string::npos)
                abort();
            http_has_token(value, "close");
        }
    }
    return 0;
}

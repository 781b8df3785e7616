// A web seed's answer to a range request from strangers: the header block is
// found only where it ends, and an accepted answer always names exactly the
// bytes asked (or the whole file for a 200), or a plain http:// redirect.
#include "bt/web_seed_http.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first bytes choose the range asked of a file of up to 64 KiB.
    const uint64_t file_length = 1 + ((uint64_t(data[0]) << 8) | data[1]);
    const uint64_t offset = data[2] % file_length;
    const uint64_t length = 1 + (data[2] * 7919u) % (file_length - offset);
    const std::string in(reinterpret_cast<const char*>(data) + 3, size - 3);
    const size_t end = find_header_end(in);
    if (end != std::string::npos && (end > in.size() || end < 2))
        abort();
    const std::string head = end == std::string::npos ? in : in.substr(0, end);
    range_answer a;
    std::string err;
    if (!parse_range_answer(head, "http://h:8/x", offset, length, file_length, a, err))
        return err.empty() ? (abort(), 0) : 0;
    if (a.redirect ? !url_is_plain_http(a.location) : a.body_length != length)
        abort();
    if (!a.redirect && head.compare(0, 12, "HTTP/1.1 200") == 0 && (offset != 0 || length != file_length))
        abort();
    return 0;
}

// A web seed's answer to a range request from strangers, read as its
// connection reads it: the head's lines through the HTTP head reader, in
// pieces of a size the input chooses, then judged. An accepted answer always
// names exactly the bytes asked (or the whole file for a 200), or a plain
// http:// redirect.
#include "bt/web_seed_http.h"
#include "net/http_head.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // The first bytes choose the range asked of a file of up to 64 KiB, and
    // how many bytes each read brings.
    const uint64_t file_length = 1 + ((uint64_t(data[0]) << 8) | data[1]);
    const uint64_t offset = data[2] % file_length;
    const uint64_t length = 1 + (data[2] * 7919u) % (file_length - offset);
    const size_t piece = 1 + data[3] % 64;
    const std::string in(reinterpret_cast<const char*>(data) + 4, size - 4);

    http_head_reader reader(512, 16, 2048);
    std::vector<std::string> lines;
    bool ended = false;
    size_t at = 0;
    while (at < in.size() && !ended)
    {
        const size_t n = std::min(piece, in.size() - at);
        size_t used = 0;
        const http_head_reader::event e = reader.take(in.data() + at, n, used);
        if (used > n || (e == http_head_reader::NEED_MORE && used != n))
            abort();
        at += used;
        if (e == http_head_reader::LINE)
        {
            if (reader.line().size() > 512 || reader.line().find('\n') != std::string::npos ||
                reader.line().find('\r') != std::string::npos)
                abort();
            lines.push_back(reader.line());
        }
        else if (e == http_head_reader::END)
            ended = true;
        else if (e != http_head_reader::NEED_MORE)
            return 0;
    }
    if (lines.size() > 16 || at > 2048)
        abort();
    range_answer a;
    std::string err;
    if (!parse_range_answer(lines, "http://h:8/x", offset, length, file_length, a, err))
        return err.empty() ? (abort(), 0) : 0;
    if (a.redirect ? !url_is_plain_http(a.location) : a.body_length != length)
        abort();
    if (!a.redirect && lines[0].compare(9, 3, "200") == 0 && (offset != 0 || length != file_length))
        abort();
    return 0;
}

// A .torrent's url-list from strangers: whatever the value, at most the bound
// of usable URLs (and as many unusable ones), each within its length bound, and every file URL made from a kept
// plain http:// one is itself a plain http:// URL (nothing a stranger writes
// may add a line to the request it goes into).
#include "bt/metafile.h"
#include "bt/web_seed_http.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    bencode codec;
    unsigned pos = 0;
    bencode_val root = codec.decode_r(bytes, static_cast<unsigned>(size), pos);
    std::vector<std::string> urls;
    parse_url_list(root, urls);
    size_t usable = 0;
    for (const std::string& u : urls)
        usable += url_is_plain_http(u) ? 1 : 0;
    if (usable > MAX_URL_LIST || urls.size() - usable > MAX_URL_LIST)
        abort();
    // The input's tail as a name and a path, so odd bytes reach the escaping.
    const std::string tail(bytes + std::min<size_t>(pos, size), bytes + size);
    const std::string name = tail.substr(0, tail.size() / 2);
    const std::string path = tail.substr(tail.size() / 2);
    for (const std::string& u : urls)
    {
        if (u.empty() || u.size() > MAX_WEB_SEED_URL)
            abort();
        if (!url_is_plain_http(u))
            continue;
        for (bool single : {true, false})
            if (!url_is_plain_http(web_seed_file_url(u, name, path, single)))
                abort();
    }
    return 0;
}

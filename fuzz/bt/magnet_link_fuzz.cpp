// Magnet links from strangers (pasted or passed on the command line): the
// reader must give a 20-byte info hash or a reason, and keep its lists bounded.
#include "bt/magnet_link.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    magnet_link m;
    std::string err;
    const std::string uri = "magnet:?" + std::string(reinterpret_cast<const char*>(data), size);
    if (parse_magnet_link(uri, m, err))
    {
        if (m.info_hash.size() != 20 || m.trackers.size() > MAX_MAGNET_TRACKERS || m.peers.size() > MAX_MAGNET_PEERS)
            abort();
    }
    else if (err.empty())
    {
        abort();
    }
    return 0;
}

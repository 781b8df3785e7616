// Compact peer lists of both families from trackers (and peers): every entry
// taken is a numeric address in its plain form with a port, never more than
// the cap, and a length that is no whole number of entries is refused.
#include "bt/tracker_response.h"
#include "net/net_names.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool ipv6 = data[0] & 1;
    const size_t cap = data[1];
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<tracker_peer_info> peers;
    const bool ok = parse_compact_peers(bytes, ipv6, cap, peers);
    const size_t width = ipv6 ? COMPACT_PEER6_BYTES : COMPACT_PEER_BYTES;
    if (ok != (bytes.size() % width == 0) || peers.size() > cap)
        abort();
    for (const tracker_peer_info& p : peers)
    {
        std::string plain;
        if (!net_numeric_address(p.ip, plain) || plain != p.ip || net_is_ipv6(p.ip) != ipv6 || p.port > 65535)
            abort();
    }
    return 0;
}

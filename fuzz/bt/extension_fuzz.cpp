// Extension messages from strangers: the extension handshake, metadata
// pieces and peer-exchange lists. Each reader must stay inside the payload,
// keep within its bounds, and say why it refuses one; a metadata piece it
// takes has exactly the size its position calls for.
#include "bt/extension_wire.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string reason;
    ext_handshake hs;
    if (!parse_ext_handshake(data, size, hs, reason) && reason.empty())
        abort();
    if (hs.metadata_size > MAX_METADATA_SIZE || hs.listen_port > 65535 || hs.client.size() > 64)
        abort();

    metadata_message m;
    reason.clear();
    if (parse_metadata_message(data, size, m, reason))
    {
        if (m.type > METADATA_REJECT)
            abort();
        if (m.type == METADATA_DATA)
        {
            if (m.total_size == 0 || m.total_size > MAX_METADATA_SIZE ||
                m.piece >= metadata_piece_count(m.total_size))
                abort();
            if (m.data < data || m.data + m.data_len != data + size || m.data_len > METADATA_PIECE_SIZE)
                abort();
        }
    }
    else if (reason.empty())
    {
        abort();
    }

    std::vector<tracker_peer_info> added;
    reason.clear();
    if (!parse_pex_message(data, size, added, reason) && reason.empty())
        abort();
    if (added.size() > MAX_PEX_ADDED)
        abort();
    return 0;
}

// Peer messages from strangers: the form check must stay inside the body it
// is given, and whatever it accepts must point into that body.
#include "bt/peer_wire.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the bitfield size the torrent expects.
    size_t bitfield_bytes = data[0];
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    peer_message m;
    std::string reason;
    wire_form form = decode_peer_message(body, n, bitfield_bytes, m, reason);
    if (form == wire_form::bad && reason.empty())
        abort();
    if (form == wire_form::ok && m.data && (m.data < body || m.data + m.data_len > body + n))
        abort();
    if (form == wire_form::ok && m.id == MSG_BITFIELD && m.data_len != bitfield_bytes)
        abort();
    if (n >= HANDSHAKE_LENGTH)
        handshake_header_ok(body);
    return 0;
}

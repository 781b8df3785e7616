/*
 * Encodes and decodes the peer protocol's bytes: fixed-width big-endian integers, the handshake,
 * and outgoing message bodies built by joining an id byte with encoded fields. A stateless decoder
 * checks each received body's length against its id and fills a peer_message. That message's data
 * pointer points into the caller's buffer. The builders return bodies without a length prefix, and
 * no call depends on an earlier one.
 */
#include "bt/peer_wire.h"

#include <cstring>

std::string uint2bige32(uint32_t v)
{
    // Each cast keeps the low eight bits of the shifted value, most significant byte first:
    // 0x01020304 gives the bytes 01 02 03 04.
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    return std::string(b, 4);
}

std::string uint2bige64(uint64_t v)
{
    // High word first, so the eight bytes read as one big-endian number.
    return uint2bige32(static_cast<uint32_t>(v >> 32)) + uint2bige32(static_cast<uint32_t>(v));
}

uint32_t bige2uint32(const uint8_t* b)
{
    // Each byte is widened to uint32_t before shifting, so a byte of 0x80 or more shifted by 24
    // never goes through signed int.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t bige2uint64(const uint8_t* b)
{
    return (uint64_t(bige2uint32(b)) << 32) | bige2uint32(b + 4);
}

namespace
{
const char PROTOCOL[] = "BitTorrent protocol";
}

std::string make_handshake(const std::string& info_hash, const std::string& peer_id)
{
    std::string hs(1, static_cast<char>(19));
    // Appends the 19 characters without the terminating NUL.
    hs += PROTOCOL;
    // Eight zero reserved bytes; then only the extension bit is set, in byte 25 (offset 20 plus
    // reserved byte 5).
    hs.append(8, '\0');
    hs[EXTENSION_RESERVED_BYTE] = static_cast<char>(EXTENSION_RESERVED_BIT);
    // With a 20-byte hash and id the result is 1 + 19 + 8 + 20 + 20 = 68 bytes; neither length is
    // checked here.
    hs += info_hash;
    hs += peer_id;
    return hs;
}

bool handshake_offers_extensions(const uint8_t* hs)
{
    return (hs[EXTENSION_RESERVED_BYTE] & EXTENSION_RESERVED_BIT) != 0;
}

bool handshake_header_ok(const uint8_t* hs)
{
    // Reads 20 bytes, so the caller must supply at least that many.
    return hs[0] == 19 && memcmp(hs + 1, PROTOCOL, 19) == 0;
}

std::string make_simple_msg(peer_message_id id)
{
    return std::string(1, static_cast<char>(id));
}

std::string make_have_msg(uint32_t index)
{
    return make_simple_msg(MSG_HAVE) + uint2bige32(index);
}

std::string make_bitfield_msg(const uint8_t* bits, size_t len)
{
    return make_simple_msg(MSG_BITFIELD) + std::string(reinterpret_cast<const char*>(bits), len);
}

std::string make_block_msg(peer_message_id id, uint32_t index, uint32_t offset, uint32_t length)
{
    return make_simple_msg(id) + uint2bige32(index) + uint2bige32(offset) + uint2bige32(length);
}

std::string make_piece_header(uint32_t index, uint32_t offset)
{
    return make_simple_msg(MSG_PIECE) + uint2bige32(index) + uint2bige32(offset);
}

wire_form decode_peer_message(const uint8_t* body, size_t n, size_t bitfield_bytes, peer_message& out,
                              std::string& reason)
{
    // Reset first, so fields a case does not set read as zero and no earlier message's pointer
    // survives.
    out = peer_message();
    // An empty body has no id and passes as ignore.
    if (n == 0)
        return wire_form::ignore;
    out.id = body[0];
    switch (out.id)
    {
    case MSG_CHOKE:
    case MSG_UNCHOKE:
    case MSG_INTERESTED:
    case MSG_NOT_INTERESTED:
        return wire_form::ok;
    case MSG_HAVE:
        // A malformed have or bitfield drops the peer, while short request, cancel, piece or
        // extended bodies are only ignored.
        if (n != 5)
        {
            reason = "invalid 'have' size";
            return wire_form::bad;
        }
        out.index = bige2uint32(body + 1);
        return wire_form::ok;
    case MSG_BITFIELD:
        // The size must be exactly the caller's bitfield_bytes plus the id byte.
        if (n != bitfield_bytes + 1)
        {
            reason = "wrong bitfield size";
            return wire_form::bad;
        }
        // data points into body, so it stays valid only as long as the caller's buffer does.
        out.data = body + 1;
        out.data_len = n - 1;
        return wire_form::ok;
    case MSG_REQUEST:
    case MSG_CANCEL:
        if (n != 13)
            return wire_form::ignore;
        out.index = bige2uint32(body + 1);
        out.offset = bige2uint32(body + 5);
        out.length = bige2uint32(body + 9);
        return wire_form::ok;
    case MSG_PIECE:
        // Nine bytes hold the id, index and offset; a piece with n == 9 is accepted with data_len
        // 0.
        if (n < 9)
            return wire_form::ignore;
        out.index = bige2uint32(body + 1);
        out.offset = bige2uint32(body + 5);
        out.data = body + 9;
        out.data_len = n - 9;
        return wire_form::ok;
    case MSG_EXTENDED:
        if (n < 2)
            return wire_form::ignore;
        out.ext_id = body[1];
        out.data = body + 2;
        out.data_len = n - 2;
        return wire_form::ok;
    // Ids not handled above are ignored rather than dropped.
    default:
        return wire_form::ignore;
    }
}

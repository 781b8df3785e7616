// The peer protocol's bytes: big-endian numbers, the messages this engine
// sends, and the form check of every message it receives. Acting on a
// message is the torrent's business; this layer only says what arrived and
// whether its length and fields are well formed, so it can be driven by any
// bytes without a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum peer_message_id : uint8_t
{
    MSG_CHOKE = 0,
    MSG_UNCHOKE = 1,
    MSG_INTERESTED = 2,
    MSG_NOT_INTERESTED = 3,
    MSG_HAVE = 4,
    MSG_BITFIELD = 5,
    MSG_REQUEST = 6,
    MSG_PIECE = 7,
    MSG_CANCEL = 8,
    // The extension protocol (extension_wire.h): the extension's id, then
    // its payload.
    MSG_EXTENDED = 20
};

constexpr size_t HANDSHAKE_LENGTH = 68;
// Bytes that decide which torrent an incoming connection wants.
constexpr size_t HANDSHAKE_INFO_HASH_END = 48;
constexpr uint32_t MAX_PAYLOAD = 32767;
constexpr uint32_t MAX_REMOTE_REQUEST = 131072;

std::string uint2bige32(uint32_t v);
std::string uint2bige64(uint64_t v);
uint32_t bige2uint32(const uint8_t* bytes);
uint64_t bige2uint64(const uint8_t* bytes);

// 19, "BitTorrent protocol", 8 reserved bytes offering the extension
// protocol and nothing else, the info hash, the peer id.
std::string make_handshake(const std::string& info_hash, const std::string& peer_id);
// The protocol header of a handshake (its first 20 bytes) is right.
bool handshake_header_ok(const uint8_t* hs);
// Bit 0x10 of reserved byte 5: the extension protocol.
constexpr size_t EXTENSION_RESERVED_BYTE = 20 + 5;
constexpr uint8_t EXTENSION_RESERVED_BIT = 0x10;
// The handshake's reserved bytes offer the extension protocol.
bool handshake_offers_extensions(const uint8_t* hs);

// Message bodies (id and fields, no length prefix).
std::string make_simple_msg(peer_message_id id);
std::string make_have_msg(uint32_t index);
std::string make_bitfield_msg(const uint8_t* bits, size_t len);
std::string make_block_msg(peer_message_id id, uint32_t index, uint32_t offset, uint32_t length);
// Id, index and offset of a piece message; the data follows.
std::string make_piece_header(uint32_t index, uint32_t offset);

// One received message body (after its length prefix).
struct peer_message
{
    uint8_t id = 0;
    uint32_t index = 0;
    uint32_t offset = 0;
    uint32_t length = 0;           // request and cancel
    uint8_t ext_id = 0;            // extended
    const uint8_t* data = nullptr; // piece data, bitfield bytes, extension payload
    size_t data_len = 0;
};

enum class wire_form
{
    ok,
    ignore, // the protocol lets this pass silently
    bad     // `reason` says why the peer is dropped
};

// Checks length and form. bitfield_bytes is the size a bitfield must have.
wire_form decode_peer_message(const uint8_t* body, size_t n, size_t bitfield_bytes, peer_message& out,
                              std::string& reason);

// The extension protocol's bytes: the extension handshake that says which
// extensions a peer speaks and under which message ids, the metadata
// exchange (the info dictionary in 16 KiB pieces, for peers that started
// from a magnet link) and peer exchange (peers' addresses passed between
// peers). Builders give whole message bodies (id 20, the extension's id,
// its payload); readers take the payload after those two bytes, check its
// form and bounds, and never read past it.
#pragma once

#include "bt/peer_wire.h"
#include "bt/tracker_response.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t EXT_HANDSHAKE_ID = 0;
// The ids under which we take the extensions' messages; a peer's own ids
// come in its extension handshake.
constexpr uint8_t OUR_UT_METADATA_ID = 1;
constexpr uint8_t OUR_UT_PEX_ID = 2;

constexpr uint32_t METADATA_PIECE_SIZE = 16384;
// The largest info dictionary taken from peers: a torrent of some 200,000
// pieces. Anything a peer claims beyond it is refused before memory is spent.
constexpr uint32_t MAX_METADATA_SIZE = 4u * 1024 * 1024;
// Peers one peer-exchange message may add; the rest are not read.
constexpr size_t MAX_PEX_ADDED = 50;

struct ext_handshake
{
    uint8_t ut_metadata = 0; // the peer's id for it; 0: not spoken
    uint8_t ut_pex = 0;
    uint32_t metadata_size = 0; // 0: unknown (or beyond MAX_METADATA_SIZE)
    uint32_t listen_port = 0;   // 0: not said
    std::string client;         // "v", cut to a line
};

// offer_pex: peer exchange is offered (never for a private torrent);
// metadata_size 0 offers no metadata (we have none yet).
std::string make_ext_handshake(bool offer_pex, uint32_t metadata_size, uint32_t listen_port, const std::string& client);
bool parse_ext_handshake(const uint8_t* payload, size_t len, ext_handshake& out, std::string& reason);

enum metadata_msg_type : uint32_t
{
    METADATA_REQUEST = 0,
    METADATA_DATA = 1,
    METADATA_REJECT = 2
};

struct metadata_message
{
    uint32_t type = METADATA_REQUEST;
    uint32_t piece = 0;
    uint32_t total_size = 0;       // data
    const uint8_t* data = nullptr; // data: the piece's bytes, after the dictionary
    size_t data_len = 0;
};

// The pieces an info dictionary of size bytes is sent in.
uint32_t metadata_piece_count(uint32_t size);
std::string make_metadata_request(uint8_t peer_id, uint32_t piece);
std::string make_metadata_reject(uint8_t peer_id, uint32_t piece);
// Piece `piece` of info (which must exist).
std::string make_metadata_data(uint8_t peer_id, uint32_t piece, const std::string& info);
// A data message must carry the whole piece (16 KiB, the last one what is
// left) of a total size within MAX_METADATA_SIZE.
bool parse_metadata_message(const uint8_t* payload, size_t len, metadata_message& out, std::string& reason);

// An address as compact peer lists hold it: 4 address bytes and 2 port
// bytes for IPv4, 16 and 2 for IPv6; empty for anything else.
std::string compact_address(const std::string& ip, uint32_t port);
// Addresses in compact form; IPv4 ones go in "added" and "dropped", IPv6
// ones in "added6" and "dropped6".
std::string make_pex_message(uint8_t peer_id, const std::vector<std::string>& added,
                             const std::vector<std::string>& dropped);
// added: at most MAX_PEX_ADDED of the peers listed in "added" and then
// "added6"; "dropped" is not used (a peer that left is found gone when
// dialled).
bool parse_pex_message(const uint8_t* payload, size_t len, std::vector<tracker_peer_info>& added, std::string& reason);

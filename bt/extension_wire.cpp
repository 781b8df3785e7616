/*
 * Builds and reads extension messages as bencoded text. Builders write each dictionary by hand
 * with bstring and bint, keys in sorted order, and ext_body puts the extended-message id and the
 * extension's id in front of it. Readers decode with a codec held to MAX_DICT_ELEMENTS, find keys
 * by linear search, and take integers only through small_uint, which bounds them before they
 * narrow to 32 bits. A metadata data message carries raw bytes after its dictionary: the decoder's
 * end offset says where they start, and their length must be exactly what the piece index and
 * total size imply.
 */
#include "bt/extension_wire.h"

#include "bt/bencode.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{
// Extension messages are small dictionaries; a peer's that decodes into more
// elements than this is refused before it costs memory.
constexpr unsigned MAX_DICT_ELEMENTS = 512;
// The peer's "v" text is cut at this many bytes.
constexpr size_t MAX_CLIENT_TEXT = 64;

// A byte string with its length in bytes, so binary content such as compact addresses passes
// unchanged: "ut_pex" becomes "6:ut_pex".
std::string bstring(const std::string& s)
{
    return std::to_string(s.size()) + ":" + s;
}

// Unsigned only: 42 becomes "i42e".
std::string bint(uint64_t v)
{
    return "i" + std::to_string(v) + "e";
}

std::string ext_body(uint8_t id, const std::string& payload)
{
    std::string body;
    body += static_cast<char>(MSG_EXTENDED);
    body += static_cast<char>(id);
    return body + payload;
}

// A non-negative integer no larger than max, written as plain digits.
bool small_uint(const bencode_val& v, uint64_t max, uint32_t& out)
{
    // At most ten digits keeps n below 10^10, so the sum cannot wrap. A minus sign or any other
    // non-digit fails below, and leading zeros are accepted ("007" reads as 7).
    if (v.type != BENCODE_INTEGER || v.num.empty() || v.num.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : v.num)
    {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > max)
        return false;
    // Every max passed in this file is below 2^32, so the narrowing keeps all bits.
    out = static_cast<uint32_t>(n);
    return true;
}

const bencode_val* find_key(const bencode_val& dict, const char* key)
{
    // Linear search: with a repeated key, the first one wins.
    for (const bencode_keyval& e : dict.dict)
        if (e.key == key)
            return &e.val;
    return nullptr;
}

// The dictionary at the start of payload; end is where it stops.
bool decode_dict(const uint8_t* payload, size_t len, bencode_val& out, unsigned& end, std::string& reason)
{
    bencode codec;
    codec.set_element_limit(MAX_DICT_ELEMENTS);
    // end comes back as the offset just past the dictionary. Bytes after it are left to the
    // caller, such as the piece data of a metadata message.
    end = 0;
    out = codec.decode_r(reinterpret_cast<const char*>(payload), static_cast<unsigned>(len), end);
    if (out.type != BENCODE_DICT)
    {
        reason = "extension message is not a dictionary";
        return false;
    }
    return true;
}
} // namespace

std::string make_ext_handshake(bool offer_pex, uint32_t metadata_size, uint32_t listen_port, const std::string& client)
{
    // Opens the outer dictionary and its "m" dictionary. Outer keys then follow in the sorted
    // order m, metadata_size, p, v, as bencode requires.
    std::string d = "d1:md" + bstring("ut_metadata") + bint(OUR_UT_METADATA_ID);
    if (offer_pex)
        d += bstring("ut_pex") + bint(OUR_UT_PEX_ID);
    d += "e";
    if (metadata_size != 0)
        d += bstring("metadata_size") + bint(metadata_size);
    if (listen_port != 0)
        d += bstring("p") + bint(listen_port);
    d += bstring("v") + bstring(client) + "e";
    return ext_body(EXT_HANDSHAKE_ID, d);
}

bool parse_ext_handshake(const uint8_t* payload, size_t len, ext_handshake& out, std::string& reason)
{
    // Reset first, so a key that is missing or refused leaves its default of 0 or empty.
    out = ext_handshake();
    bencode_val root;
    unsigned end = 0;
    if (!decode_dict(payload, len, root, end, reason))
        return false;
    // Values of the wrong type or out of range mean "not said": peers add
    // keys of their own, and one odd key is no reason to lose the peer.
    uint32_t n = 0;
    if (const bencode_val* m = find_key(root, "m"); m && m->type == BENCODE_DICT)
    {
        // Bounded to 255 to fit the one-byte id. A 0 is accepted and still means not spoken.
        if (const bencode_val* v = find_key(*m, "ut_metadata"); v && small_uint(*v, 255, n))
            out.ut_metadata = static_cast<uint8_t>(n);
        if (const bencode_val* v = find_key(*m, "ut_pex"); v && small_uint(*v, 255, n))
            out.ut_pex = static_cast<uint8_t>(n);
    }
    // A claimed size above MAX_METADATA_SIZE leaves 0, which means unknown.
    if (const bencode_val* v = find_key(root, "metadata_size"); v && small_uint(*v, MAX_METADATA_SIZE, n))
        out.metadata_size = n;
    if (const bencode_val* v = find_key(root, "p"); v && small_uint(*v, 65535, n))
        out.listen_port = n;
    if (const bencode_val* v = find_key(root, "v"); v && v->type == BENCODE_STRING)
    {
        for (char c : v->str)
        {
            if (out.client.size() >= MAX_CLIENT_TEXT)
                break;
            // Control bytes and DEL become '?', while bytes of 0x80 and up are kept as they are. A
            // name of 100 bytes keeps its first 64.
            out.client += static_cast<unsigned char>(c) >= 0x20 && c != 0x7f ? c : '?';
        }
    }
    return true;
}

uint32_t metadata_piece_count(uint32_t size)
{
    // Rounds up: 40000 bytes make 3 pieces, two of 16384 and one of 7232.
    return (size + METADATA_PIECE_SIZE - 1) / METADATA_PIECE_SIZE;
}

std::string make_metadata_request(uint8_t peer_id, uint32_t piece)
{
    return ext_body(peer_id, "d8:msg_typei0e5:piece" + bint(piece) + "e");
}

std::string make_metadata_reject(uint8_t peer_id, uint32_t piece)
{
    return ext_body(peer_id, "d8:msg_typei2e5:piece" + bint(piece) + "e");
}

std::string make_metadata_data(uint8_t peer_id, uint32_t piece, const std::string& info)
{
    // Computed in size_t so piece * 16384 cannot wrap in 32 bits. substr gives the last piece only
    // what is left, and throws std::out_of_range when at is past the end of info.
    const size_t at = size_t{piece} * METADATA_PIECE_SIZE;
    // The piece's raw bytes follow the closed dictionary rather than sitting inside it.
    return ext_body(peer_id, "d8:msg_typei1e5:piece" + bint(piece) + "10:total_size" + bint(info.size()) + "e" +
                                 info.substr(at, METADATA_PIECE_SIZE));
}

bool parse_metadata_message(const uint8_t* payload, size_t len, metadata_message& out, std::string& reason)
{
    out = metadata_message();
    bencode_val root;
    unsigned end = 0;
    if (!decode_dict(payload, len, root, end, reason))
        return false;
    const bencode_val* type = find_key(root, "msg_type");
    const bencode_val* piece = find_key(root, "piece");
    // A msg_type above METADATA_REJECT is refused, and piece is held to 4 MiB / 16 KiB = 256.
    if (!type || !piece || !small_uint(*type, METADATA_REJECT, out.type) ||
        !small_uint(*piece, MAX_METADATA_SIZE / METADATA_PIECE_SIZE, out.piece))
    {
        reason = "bad metadata message";
        return false;
    }
    if (out.type != METADATA_DATA)
        return true;
    const bencode_val* total = find_key(root, "total_size");
    if (!total || !small_uint(*total, MAX_METADATA_SIZE, out.total_size) || out.total_size == 0)
    {
        reason = "metadata size missing or too large";
        return false;
    }
    const uint32_t count = metadata_piece_count(out.total_size);
    // Every piece but the last is full. For a total of 40000, pieces 0 and 1 expect 16384 and
    // piece 2 expects 40000 - 2 * 16384 = 7232.
    const size_t expected =
        out.piece + 1 < count ? METADATA_PIECE_SIZE : out.total_size - size_t{count - 1} * METADATA_PIECE_SIZE;
    // The bytes after the dictionary must be exactly the piece, no more and no fewer. A piece at
    // or past count is refused here even though expected was computed for it.
    if (out.piece >= count || len - end != expected)
    {
        reason = "metadata piece of the wrong size";
        return false;
    }
    // Points into the caller's payload, so it is valid only as long as that buffer is.
    out.data = payload + end;
    out.data_len = expected;
    return true;
}

std::string compact_address(const std::string& ip, uint32_t port)
{
    if (port == 0 || port > 65535)
        return std::string();
    std::string out;
    in_addr a4{};
    in6_addr a6{};
    // inet_pton gives the address bytes in network order, ready to copy. IPv4 is tried first.
    if (inet_pton(AF_INET, ip.c_str(), &a4) == 1)
        out.assign(reinterpret_cast<const char*>(&a4), 4);
    else if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1)
        out.assign(reinterpret_cast<const char*>(&a6), 16);
    else
        return std::string();
    // Port in network byte order: 6881 becomes the bytes 0x1A 0xE1.
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
    return out;
}

std::string make_pex_message(uint8_t peer_id, const std::vector<std::string>& added,
                             const std::vector<std::string>& dropped)
{
    std::string a4, a6, d4, d6;
    size_t n4 = 0, n6 = 0;
    for (const std::string& c : added)
    {
        (c.size() == 6 ? a4 : a6) += c;
        ++(c.size() == 6 ? n4 : n6);
    }
    for (const std::string& c : dropped)
        (c.size() == 6 ? d4 : d6) += c;
    // Flags per added peer: none said (we know nothing of their encryption
    // or seeding for certain). Keys in sorted order.
    std::string d = "d5:added" + bstring(a4) + "7:added.f" + bstring(std::string(n4, '\0'));
    if (n6 > 0)
        d += "6:added6" + bstring(a6) + "8:added6.f" + bstring(std::string(n6, '\0'));
    d += "7:dropped" + bstring(d4);
    if (!d6.empty())
        d += "8:dropped6" + bstring(d6);
    return ext_body(peer_id, d + "e");
}

bool parse_pex_message(const uint8_t* payload, size_t len, std::vector<tracker_peer_info>& added, std::string& reason)
{
    added.clear();
    bencode_val root;
    unsigned end = 0;
    if (!decode_dict(payload, len, root, end, reason))
        return false;
    const bencode_val* a4 = find_key(root, "added");
    const bencode_val* a6 = find_key(root, "added6");
    std::vector<tracker_peer_info> peers;
    // Both lists fill one vector, IPv4 peers first. A missing key is no error, but a key of the
    // wrong type, or a list that parse_compact_peers refuses, fails the whole message.
    if ((a4 && (a4->type != BENCODE_STRING || !parse_compact_peers(a4->str, false, MAX_PEX_ADDED, peers))) ||
        (a6 && (a6->type != BENCODE_STRING || !parse_compact_peers(a6->str, true, MAX_PEX_ADDED, peers))))
    {
        reason = "bad peer exchange list";
        return false;
    }
    // added was cleared at the start, so on failure it stays empty.
    added = std::move(peers);
    return true;
}

// The extension protocol against scripted peers: the extension handshake,
// the info dictionary served piece by piece, peer exchange both ways with
// its rate limits and bounds, and none of it for a private torrent; the
// fetch of an info dictionary from peers for a magnet link. The message
// readers and the magnet link reader are also driven with bytes alone.
#include "bt/extension_wire.h"
#include "bt/magnet_link.h"
#include "bt/metadata_fetch.h"
#include "support/qor_digest.h"
#include "support/qorm.h"
#include "tests/bt/peer_protocol_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <thread>

using namespace peer_protocol;

namespace
{
// Views the string's bytes as the unsigned bytes the readers take; the pointer is only good while
// `s` lives unchanged.
const uint8_t* u8(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The peer's extension handshake, with ids of its own choosing.
std::string their_ext_handshake(const std::string& dict)
{
    // Builds an unframed message body: the extended type byte, then extension id 0 (the
    // handshake), then the peer's bencoded dictionary, whose "m" entry gives the ids the peer
    // wants used when it is addressed.
    return std::string(1, char(MSG_EXTENDED)) + std::string(1, '\0') + dict;
}

// The extension messages of one id (by the peer's numbering) among msgs.
std::vector<std::string> ext_of(const std::vector<std::string>& msgs, uint8_t id)
{
    // Keeps bodies of at least two bytes whose second byte is `id` and strips those two bytes, so
    // only the bencoded payload is left; id 0 picks out extension handshakes.
    std::vector<std::string> out;
    for (const std::string& m : of_type(msgs, MSG_EXTENDED))
        if (m.size() >= 2 && static_cast<uint8_t>(m[1]) == id)
            out.push_back(m.substr(2));
    return out;
}

std::string six(const std::string& ip, uint32_t port)
{
    // The lengths in the tests below show the compact form: 6 bytes for an IPv4 address (e.g.
    // "added12:" for two), 18 for IPv6 ("added618:" for one).
    return compact_address(ip, port);
}
} // namespace

// Each case fills a fresh ext_handshake, so any field the reader refuses stays zero. Out-of-range
// values are dropped one by one while the parse still succeeds; only a top level that is not a
// dictionary fails it.
TEST(ExtensionWire, HandshakeReadsWhatItCanAndBoundsTheRest)
{
    struct
    {
        const char* name;
        std::string dict;
        bool ok;
        // Expected extension ids; 0 means not spoken.
        uint8_t metadata, pex;
        uint32_t size, port;
    } cases[] = {
        {"full", "d1:md11:ut_metadatai3e6:ut_pexi4ee13:metadata_sizei31235e1:pi6881e1:v5:lt 2.e", true, 3, 4, 31235,
         6881},
        {"none spoken", "de", true, 0, 0, 0, 0},
        {"disabled", "d1:md11:ut_metadatai0eee", true, 0, 0, 0, 0},
        {"ids out of range", "d1:md11:ut_metadatai256e6:ut_pexi-1eee", true, 0, 0, 0, 0},
        {"metadata too large", "d13:metadata_sizei99999999ee", true, 0, 0, 0, 0},
        {"port out of range", "d1:pi70000ee", true, 0, 0, 0, 0},
        {"m not a dict", "d1:m3:abce", true, 0, 0, 0, 0},
        {"not a dict", "li1ee", false, 0, 0, 0, 0},
        // The decoder closes what the end of the input leaves open.
        {"unclosed", "d1:md11:ut_metadatai3e", true, 3, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ext_handshake hs;
        std::string reason;
        EXPECT_EQ(parse_ext_handshake(u8(c.dict), c.dict.size(), hs, reason), c.ok);
        EXPECT_EQ(hs.ut_metadata, c.metadata);
        EXPECT_EQ(hs.ut_pex, c.pex);
        EXPECT_EQ(hs.metadata_size, c.size);
        EXPECT_EQ(hs.listen_port, c.port);
    }
    // Our own reads back as sent; a private torrent offers no peer exchange.
    for (bool pex : {true, false})
    {
        // The arguments are checked below: whether peer exchange is offered, the metadata size,
        // our listen port, and the client name.
        const std::string ours = make_ext_handshake(pex, 40000, 6881, "OmbrixLoader/1.0");
        ext_handshake hs;
        std::string reason;
        // Our message starts with the type byte and extension id 0; skipping two bytes leaves the
        // dictionary alone.
        ASSERT_TRUE(parse_ext_handshake(u8(ours) + 2, ours.size() - 2, hs, reason)) << reason;
        EXPECT_EQ(hs.ut_metadata, OUR_UT_METADATA_ID);
        EXPECT_EQ(hs.ut_pex, pex ? OUR_UT_PEX_ID : 0);
        EXPECT_EQ(hs.metadata_size, 40000u);
        EXPECT_EQ(hs.listen_port, 6881u);
        EXPECT_EQ(hs.client, "OmbrixLoader/1.0");
    }
}

TEST(ExtensionWire, MetadataMessages)
{
    // 40000 bytes split at 16384 per piece: 16384 + 16384 = 32768, leaving 40000 - 32768 = 7232
    // for the last.
    const std::string info(40000, 'i'); // three pieces: 16384, 16384, 7232
    struct
    {
        const char* name;
        std::string payload;
        bool ok;
        uint32_t type, piece;
        size_t data_len;
    } cases[] = {
        {"request", "d8:msg_typei0e5:piecei2ee", true, METADATA_REQUEST, 2, 0},
        {"reject", "d8:msg_typei2e5:piecei1ee", true, METADATA_REJECT, 1, 0},
        {"middle piece", "d8:msg_typei1e5:piecei1e10:total_sizei40000ee" + std::string(16384, 'x'), true, METADATA_DATA,
         1, 16384},
        {"last piece", "d8:msg_typei1e5:piecei2e10:total_sizei40000ee" + std::string(7232, 'x'), true, METADATA_DATA, 2,
         7232},
        {"piece short", "d8:msg_typei1e5:piecei1e10:total_sizei40000ee" + std::string(16383, 'x'), false, METADATA_DATA,
         1, 0},
        {"piece long", "d8:msg_typei1e5:piecei2e10:total_sizei40000ee" + std::string(7233, 'x'), false, METADATA_DATA,
         2, 0},
        {"piece beyond the size", "d8:msg_typei1e5:piecei3e10:total_sizei40000ee", false, METADATA_DATA, 3, 0},
        {"no total size", "d8:msg_typei1e5:piecei0ee" + std::string(16384, 'x'), false, METADATA_DATA, 0, 0},
        {"total size too large", "d8:msg_typei1e5:piecei0e10:total_sizei4194305ee", false, METADATA_DATA, 0, 0},
        {"unknown type", "d8:msg_typei7e5:piecei0ee", false, 0, 0, 0},
        {"no piece", "d8:msg_typei0ee", false, 0, 0, 0},
        {"negative piece", "d8:msg_typei0e5:piecei-1ee", false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        metadata_message m;
        std::string reason;
        EXPECT_EQ(parse_metadata_message(u8(c.payload), c.payload.size(), m, reason), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(m.type, c.type);
            EXPECT_EQ(m.piece, c.piece);
            EXPECT_EQ(m.data_len, c.data_len);
        }
    }
    // What we send reads back with our own reader, piece for piece.
    std::string joined;
    // make_metadata_data puts the extension id (9 here) in byte 1, after the type byte; the reader
    // is given what follows those two.
    for (uint32_t i = 0; i < metadata_piece_count(40000); ++i)
    {
        const std::string body = make_metadata_data(9, i, info);
        metadata_message m;
        std::string reason;
        ASSERT_TRUE(parse_metadata_message(u8(body) + 2, body.size() - 2, m, reason)) << reason;
        // m.data points into `body`, so the bytes are copied out before `body` ends with this
        // iteration.
        joined.append(reinterpret_cast<const char*>(m.data), m.data_len);
    }
    EXPECT_EQ(joined, info);
}

TEST(ExtensionWire, PeerExchangeLists)
{
    // 80 entries of 6 bytes make the 480 bytes the "capped" case declares; the reader keeps only
    // MAX_PEX_ADDED of them.
    std::string many;
    for (int i = 1; i <= 80; ++i)
        many += six("127.0.1." + std::to_string(i), 6881);
    struct
    {
        const char* name;
        std::string payload;
        bool ok;
        size_t added;
    } cases[] = {
        {"two", "d5:added12:" + six("127.0.0.2", 80) + six("10.0.0.1", 6881) + "e", true, 2},
        {"capped", "d5:added480:" + many + "e", true, MAX_PEX_ADDED},
        {"only dropped", "d7:dropped6:" + six("127.0.0.2", 80) + "e", true, 0},
        {"ragged", "d5:added7:1234567e", false, 0},
        {"both families", "d5:added6:" + six("127.0.0.2", 80) + "6:added618:" + six("::1", 7000) + "e", true, 2},
        {"ragged six", "d6:added66:123456e", false, 0},
        {"not a string", "d5:addedi5ee", false, 0},
        {"not a dict", "5:added", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<tracker_peer_info> added;
        std::string reason;
        EXPECT_EQ(parse_pex_message(u8(c.payload), c.payload.size(), added, reason), c.ok);
        EXPECT_EQ(added.size(), c.added);
    }
    // `added` is reused below and still has two entries after the second parse, so the reader
    // replaces the vector's contents rather than appending.
    std::vector<tracker_peer_info> added;
    std::string reason;
    const std::string two = "d5:added12:" + six("127.0.0.2", 80) + six("10.0.0.1", 6881) + "e";
    ASSERT_TRUE(parse_pex_message(u8(two), two.size(), added, reason));
    EXPECT_EQ(added[1].ip, "10.0.0.1");
    EXPECT_EQ(added[1].port, 6881u);

    // What we send reads back, each family in its own list.
    const std::string body =
        make_pex_message(7, {six("127.0.0.2", 80), six("2001:db8::5", 6881)}, {six("10.0.0.9", 1)});
    EXPECT_NE(body.find("6:added618:"), std::string::npos);
    ASSERT_TRUE(parse_pex_message(u8(body) + 2, body.size() - 2, added, reason)) << reason;
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].ip, "127.0.0.2");
    EXPECT_EQ(added[1].ip, "2001:db8::5");
    EXPECT_EQ(added[1].port, 6881u);
}

// Every peer added after SetUp offers the extension protocol, until a test turns
// peers_offer_extensions off again.
class Extensions : public PeerProtocol
{
protected:
    void SetUp() override
    {
        PeerProtocol::SetUp();
        peers_offer_extensions = true;
    }
};

TEST_F(Extensions, HandshakeFollowsTheBitfieldOnlyForPeersThatOfferIt)
{
    open("1001");
    fake_peer p = add(id20("-LT2080-"));
    pump();
    auto msgs = p.messages();
    ASSERT_GE(msgs.size(), 2u);
    // Pieces 0 and 3 of "1001" set the top bit and the fourth bit of the first byte: 1001 0000 =
    // 0x90.
    EXPECT_EQ(msgs[0], bitfield(0x90));
    ASSERT_EQ(static_cast<uint8_t>(msgs[1][0]), MSG_EXTENDED);
    ASSERT_EQ(msgs[1][1], '\0');
    ext_handshake hs;
    std::string reason;
    ASSERT_TRUE(parse_ext_handshake(u8(msgs[1]) + 2, msgs[1].size() - 2, hs, reason)) << reason;
    // The size we announce is that of the info bytes, and their SHA-1 is the torrent's hash, so
    // what is served is the dictionary the torrent is known by.
    EXPECT_EQ(hs.metadata_size, torrent->get_info_bytes().size());
    EXPECT_EQ(hs.ut_pex, OUR_UT_PEX_ID);
    EXPECT_EQ(hs.listen_port, 6881u);
    EXPECT_EQ(qor_digest::of(qor_digest::SHA1, torrent->get_info_bytes()), hash);

    // The flag affects only peers added from here on; `p` stays an extension peer.
    peers_offer_extensions = false;
    fake_peer classic = add(id20("-CT1000-"));
    pump();
    EXPECT_TRUE(of_type(classic.messages(), MSG_EXTENDED).empty());
    // Extension messages from a peer that never offered the protocol mean nothing.
    classic.msg(their_ext_handshake("d1:md11:ut_metadatai3eee"));
    classic.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) +
                "d8:msg_typei0e5:piecei0ee");
    pump();
    // No reply and no drop: both messages are ignored.
    EXPECT_TRUE(classic.messages().empty());
    EXPECT_TRUE(drops().empty());
}

TEST_F(Extensions, InfoDictionaryIsServedToPeersThatAsk)
{
    open("1001");
    fake_peer p = add(id20("-LT2080-"));
    // Asked before the peer said its id for the answers: nothing to answer with.
    const std::string request0 =
        std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) + "d8:msg_typei0e5:piecei0ee";
    // The request itself is well formed; it goes unanswered only because no id of the peer's is
    // known yet.
    p.msg(request0);
    pump();
    // Answers go out under the peer's own metadata id, which its handshake below sets to 7.
    EXPECT_TRUE(ext_of(p.messages(), 7).empty());

    p.msg(their_ext_handshake("d1:md11:ut_metadatai7eee"));
    p.msg(request0);
    // Piece 5 lies past the end of this dictionary, so it is rejected; piece 0 is answered with
    // data.
    p.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) + "d8:msg_typei0e5:piecei5ee");
    pump();
    auto answers = ext_of(p.messages(), 7);
    ASSERT_EQ(answers.size(), 2u);
    metadata_message m;
    std::string reason;
    ASSERT_TRUE(parse_metadata_message(u8(answers[0]), answers[0].size(), m, reason)) << reason;
    EXPECT_EQ(m.type, METADATA_DATA);
    EXPECT_EQ(m.total_size, torrent->get_info_bytes().size());
    // The whole dictionary comes back in piece 0, so it fits in one piece.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), m.data_len), torrent->get_info_bytes());
    ASSERT_TRUE(parse_metadata_message(u8(answers[1]), answers[1].size(), m, reason)) << reason;
    EXPECT_EQ(m.type, METADATA_REJECT);
    EXPECT_EQ(m.piece, 5u);

    // Malformed extension messages drop the peer.
    p.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) + "d8:msg_typei9ee");
    pump();
    // drops() lists the reasons peers were dropped; an unknown msg_type drops the peer.
    EXPECT_EQ(drops(), std::vector<std::string>{"bad metadata message"});
}

// Here 'a' asks to be addressed as 5 and listens on 7001; 'b' takes id 6 and port 7002.
TEST_F(Extensions, PeersLearnOfEachOtherAtMostOnceAMinute)
{
    open("1111");
    fake_peer a = add(id20("-LT2080-"), "127.0.0.2");
    a.msg(their_ext_handshake("d1:md6:ut_pexi5ee1:pi7001ee"));
    pump();
    EXPECT_TRUE(ext_of(a.messages(), 5).empty()) << "nobody else to name";

    fake_peer b = add(id20("-LT2081-"), "127.0.0.3");
    b.msg(their_ext_handshake("d1:md6:ut_pexi6ee1:pi7002ee"));
    // Each message is looked for under the id its receiver chose.
    pump();
    // Each hears of the other at once, under the port it listens on.
    auto to_a = ext_of(a.messages(), 5);
    auto to_b = ext_of(b.messages(), 6);
    ASSERT_EQ(to_a.size(), 1u);
    ASSERT_EQ(to_b.size(), 1u);
    std::vector<tracker_peer_info> added;
    std::string reason;
    ASSERT_TRUE(parse_pex_message(u8(to_a[0]), to_a[0].size(), added, reason));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].ip, "127.0.0.3");
    // The connection comes from another port; the one reported is 7002, from b's handshake.
    EXPECT_EQ(added[0].port, 7002u);
    ASSERT_TRUE(parse_pex_message(u8(to_b[0]), to_b[0].size(), added, reason));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].ip, "127.0.0.2");

    // A third peer comes and b goes: a hears of both after its minute.
    fake_peer c = add(id20("-LT2082-"), "127.0.0.4");
    c.msg(their_ext_handshake("d1:md6:ut_pexi5ee1:pi7003ee"));
    close(b.fd);
    advance(55000);
    // At 55 s no list has gone to a yet; the next one comes only after another 5 s.
    EXPECT_TRUE(ext_of(a.messages(), 5).empty());
    advance(5000);
    to_a = ext_of(a.messages(), 5);
    ASSERT_EQ(to_a.size(), 1u);
    // "5:added6:" is the key "added" with one 6-byte entry; "7:dropped6:" names b, which closed.
    EXPECT_NE(to_a[0].find("5:added6:" + six("127.0.0.4", 7003)), std::string::npos);
    EXPECT_NE(to_a[0].find("7:dropped6:" + six("127.0.0.3", 7002)), std::string::npos);
}

TEST_F(Extensions, NamedPeersAreDialledUnderTheTrackersRules)
{
    open("0000");
    fake_peer a = add(id20("-LT2080-"), "127.0.0.2");
    fake_peer known = add(id20("-LT2081-"), "127.0.0.3");
    // This peer names only its listen port, 7002, by which it is recognised in the list below.
    known.msg(their_ext_handshake("d1:pi7002ee"));
    pump();
    // Three entries of 6 bytes make the 18 bytes declared below.
    const std::string list = six("127.0.0.5", 7005) + six("127.0.0.3", 7002) + six("127.0.0.6", 7006);
    const std::string pex =
        std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) + "d5:added18:" + list + "e";
    a.msg(pex);
    pump();
    // The two new ones are queued (the first is dialled at once, refused
    // since nobody listens, and waits to be dialled again); the peer
    // already connected, known by its listening port, is not.
    EXPECT_FALSE(torrent->is_ip_port_new("127.0.0.5", 7005));
    EXPECT_FALSE(torrent->is_ip_port_new("127.0.0.6", 7006));
    EXPECT_EQ(torrent->get_pending_count(), 2u);

    // Another list within the minute is not read.
    a.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) +
          "d5:added6:" + six("127.0.0.7", 7007) + "e");
    pump();
    // Still unknown to the torrent: the second list was ignored.
    EXPECT_TRUE(torrent->is_ip_port_new("127.0.0.7", 7007));

    // A ragged list drops the sender.
    advance(60000);
    // Called only to clear the list of drops before the check below.
    drops();
    // 5 bytes is not a whole number of 6-byte entries.
    a.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) + "d5:added5:12345e");
    pump();
    EXPECT_EQ(drops(), std::vector<std::string>{"bad peer exchange list"});
}

TEST_F(Extensions, PrivateTorrentsExchangeNoPeers)
{
    open_private = true;
    open("1111");
    EXPECT_TRUE(torrent->is_private());
    fake_peer a = add(id20("-LT2080-"), "127.0.0.2");
    a.msg(their_ext_handshake("d1:md6:ut_pexi5ee1:pi7001ee"));
    fake_peer b = add(id20("-LT2081-"), "127.0.0.3");
    b.msg(their_ext_handshake("d1:md6:ut_pexi6ee1:pi7002ee"));
    pump();
    auto msgs = a.messages();
    // Id 0 picks out our own extension handshake among a's messages.
    auto handshakes = ext_of(msgs, 0);
    ASSERT_EQ(handshakes.size(), 1u);
    ext_handshake hs;
    std::string reason;
    ASSERT_TRUE(parse_ext_handshake(u8(handshakes[0]), handshakes[0].size(), hs, reason));
    // The handshake of a private torrent offers no peer exchange.
    EXPECT_EQ(hs.ut_pex, 0);
    EXPECT_NE(hs.metadata_size, 0u) << "the metadata is still served";
    EXPECT_TRUE(ext_of(msgs, 5).empty());
    a.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) +
          "d5:added6:" + six("127.0.0.7", 7007) + "e");
    pump();
    // A list sent anyway from a is not taken up.
    EXPECT_TRUE(torrent->is_ip_port_new("127.0.0.7", 7007));
}

TEST(MagnetLinks, Parse)
{
    // Mixed case is accepted; the hash is read back below in lower case.
    const std::string hex = "0123456789abcdef0123456789ABCDEF01234567";
    struct
    {
        const char* name;
        std::string uri;
        bool ok;
        std::string err;
    } cases[] = {
        {"hex", "magnet:?xt=urn:btih:" + hex, true, ""},
        {"base32", "magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", true, ""},
        {"short hash", "magnet:?xt=urn:btih:0123", false, "Magnet link has a bad info hash"},
        {"bad hex", "magnet:?xt=urn:btih:" + std::string(40, 'g'), false, "Magnet link has a bad info hash"},
        {"no hash", "magnet:?dn=x", false, "Magnet link names no BitTorrent info hash (xt=urn:btih:...)"},
        {"other urn", "magnet:?xt=urn:sha1:" + hex, false,
         "Magnet link names no BitTorrent info hash (xt=urn:btih:...)"},
        {"bad escape", "magnet:?xt=urn:btih:" + hex + "&dn=%4", false, "Magnet link has a bad escape in 'dn'"},
        {"not magnet", "http://x/", false, "Not a magnet link: http://x/"},
        {"too long", "magnet:?xt=urn:btih:" + hex + "&dn=" + std::string(9000, 'x'), false, "Magnet link is too long"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        magnet_link m;
        std::string err;
        EXPECT_EQ(parse_magnet_link(c.uri, m, err), c.ok);
        if (!c.ok)
            EXPECT_EQ(err, c.err);
        else
            EXPECT_EQ(m.info_hash.size(), 20u);
    }
    magnet_link m;
    std::string err;
    std::string uri = "magnet:?xt=urn:btih:" + hex + "&dn=My%20Game&tr=udp%3A%2F%2Ft%3A1%2Fa&x.pe=127.0.0.2:7000";
    // With the tr above this makes 21 trackers, more than are kept; order is preserved, so the
    // first one is still first.
    for (int i = 0; i < 20; ++i)
        uri += "&tr=http://t" + std::to_string(i) + "/announce";
    ASSERT_TRUE(parse_magnet_link(uri, m, err)) << err;
    EXPECT_EQ(qorm::bin2hex(m.info_hash), "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(m.name, "My Game");
    ASSERT_EQ(m.trackers.size(), MAX_MAGNET_TRACKERS);
    EXPECT_EQ(m.trackers[0], "udp://t:1/a");
    EXPECT_EQ(m.peers, std::vector<std::string>{"127.0.0.2:7000"});
    // The base32 form names the same bytes.
    ASSERT_TRUE(parse_magnet_link("magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", m, err));
    EXPECT_EQ(qorm::bin2hex(m.info_hash), "0123456789abcdef0123456789abcdef01234567");
}

namespace
{
// A peer that offers the metadata, played by the test on its own address:
// `corrupt` serves a wrong byte, `size` claims another size.
struct metadata_peer
{
    // The dictionary this peer serves; its SHA-1 is info_hash.
    std::string info;
    std::string info_hash;
    bool corrupt = false;
    // This peer answers the handshake with its own extension handshake, then leaves every request
    // unanswered.
    bool silent = false; // offers the metadata, never sends it
    bool extensions = true;
    // A nonzero value is announced instead of the real size.
    uint32_t claimed_size = 0; // 0: the real size
    int listener = -1;
    int conn = -1;
    // Bytes received but not yet consumed.
    std::string in;
    // The peer handshake is consumed only once; after that `in` holds framed messages.
    bool answered_handshake = false;

    // Binds with port 0, so the kernel picks the port that port() reads back.
    metadata_peer(const std::string& ip, const std::string& info_dict) : info(info_dict)
    {
        info_hash = qor_digest::of(qor_digest::SHA1, info);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
    }
    ~metadata_peer()
    {
        close(listener);
        if (conn >= 0)
            close(conn);
    }
    uint32_t port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void send_all(const std::string& bytes) const
    {
        // MSG_NOSIGNAL keeps a connection the fetch has closed from raising SIGPIPE; anything
        // short of a full write fails the test.
        ASSERT_EQ(::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void serve()
    {
        // One connection is taken the first time it is there; until then serve() does nothing.
        if (conn < 0)
            conn = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (conn < 0)
            return;
        char buf[4096];
        ssize_t n;
        // The sockets are non-blocking, so this loop stops when nothing more is waiting.
        while ((n = recv(conn, buf, sizeof buf, 0)) > 0)
            in.append(buf, static_cast<size_t>(n));
        if (!answered_handshake && in.size() >= HANDSHAKE_LENGTH)
        {
            std::string hs = make_handshake(info_hash, id20("-LT2080-"));
            if (!extensions)
                hs[EXTENSION_RESERVED_BYTE] = 0;
            const uint32_t size = claimed_size ? claimed_size : static_cast<uint32_t>(info.size());
            // The handshake and our extension handshake go out together; the latter gives 3 as
            // this peer's metadata id and announces the size.
            send_all(hs + framed(their_ext_handshake("d1:md11:ut_metadatai3ee13:metadata_sizei" + std::to_string(size) +
                                                     "ee")));
            // Only the handshake is consumed; anything after it stays in `in` for the message loop
            // below.
            in.erase(0, HANDSHAKE_LENGTH);
            answered_handshake = true;
        }
        while (answered_handshake && in.size() >= 4)
        {
            // Each message is a 4-byte big-endian length and then its body; a body not yet fully
            // received waits for the next call.
            const uint32_t len = bige2uint32(u8(in));
            if (in.size() < 4 + len)
                break;
            const std::string body = in.substr(4, len);
            in.erase(0, 4 + len);
            metadata_message m;
            std::string reason;
            // Only well-formed metadata messages under id 3, the id this peer announced, are
            // answered; anything else, keep-alives included, is skipped.
            if (!silent && body.size() > 2 && static_cast<uint8_t>(body[1]) == 3 &&
                parse_metadata_message(u8(body) + 2, body.size() - 2, m, reason))
            {
                // The answer is addressed with the fetch's own metadata id.
                std::string data = make_metadata_data(OUR_UT_METADATA_ID, m.piece, info);
                if (corrupt)
                    data.back() ^= 1;
                send_all(framed(data));
            }
        }
    }
};

// Steps the fetch (and the peers) until it is done, nobody is left, or ms
// of real time passed.
bool run_fetch(metadata_fetch& fetch, std::vector<metadata_peer*> peers, std::vector<std::string>& log,
               unsigned ms = 2000)
{
    // Stops at the real-time deadline, once no peer is left, or as soon as step() returns true.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && fetch.active_peers() > 0)
    {
        if (fetch.step())
            break;
        for (metadata_peer* p : peers)
            p->serve();
        for (const std::string& line : fetch.take_log())
            log.push_back(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The log is drained once more so lines from the last step are kept; the result is done(), not
    // step()'s return value.
    for (const std::string& line : fetch.take_log())
        log.push_back(line);
    return fetch.done();
}

bool logged(const std::vector<std::string>& log, const std::string& part)
{
    for (const std::string& line : log)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST(MetadataFetch, TakesOnlyADictionaryThatMatchesTheInfoHash)
{
    // The 40000-byte "extra" entry makes the dictionary larger than one 16384-byte piece, so it
    // arrives in several.
    const std::string info = "d6:lengthi5e4:name1:x12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') +
                             "5:extra40000:" + std::string(40000, 'e') + "e";
    metadata_peer bad("127.0.0.2", info);
    bad.corrupt = true;
    metadata_peer good("127.0.0.1", info);
    // Both peers serve the same bytes, so the bad peer's hash is also the hash of the good
    // dictionary.
    metadata_fetch fetch(bad.info_hash, id20("-OL0001-"), 6881, "test");
    fetch.add_peer("127.0.0.2", bad.port());
    std::vector<std::string> log;
    EXPECT_FALSE(run_fetch(fetch, {&bad}, log));
    EXPECT_TRUE(logged(log, "127.0.0.2:" + std::to_string(bad.port()) + ": metadata does not match the info hash"));
    // Its address is not asked again, under any port.
    fetch.add_peer("127.0.0.2", bad.port() + 1);
    // After the mismatch the address is refused under any port, so active_peers() stays 0.
    EXPECT_EQ(fetch.active_peers(), 0u);

    fetch.add_peer("127.0.0.1", good.port());
    ASSERT_TRUE(run_fetch(fetch, {&good}, log));
    EXPECT_EQ(fetch.info(), info);
}

// Two peers that offer the dictionary and never send it hold the slots
// for a minute; then the one waiting is asked.
TEST(MetadataFetch, SlowPeersGiveWayAfterAMinute)
{
    // The manual clock drives the fetch's timeouts; the waits in run_fetch stay in real time.
    qor_clock::use_manual(START);
    const std::string info = "d4:name1:xe";
    metadata_peer slow1("127.0.0.2", info), slow2("127.0.0.3", info), good("127.0.0.4", info);
    slow1.silent = slow2.silent = true;
    metadata_fetch fetch(good.info_hash, id20("-OL0001-"), 6881, "test");
    fetch.add_peer("127.0.0.2", slow1.port());
    fetch.add_peer("127.0.0.3", slow2.port());
    fetch.add_peer("127.0.0.4", good.port());
    std::vector<std::string> log;
    // For 300 ms the two silent peers are asked and the third is not.
    EXPECT_FALSE(run_fetch(fetch, {&slow1, &slow2, &good}, log, 300)) << "the third is not asked while two are";
    // Once ASK_TIMEOUT_MS passes, both silent peers are dropped as too slow and the waiting one is
    // asked.
    qor_clock::advance(metadata_fetch::ASK_TIMEOUT_MS);
    EXPECT_TRUE(run_fetch(fetch, {&slow1, &slow2, &good}, log));
    EXPECT_TRUE(logged(log, "too slow with the metadata"));
    EXPECT_EQ(fetch.info(), info);
    // Every check above is an EXPECT, so this line is always reached and the real clock is back
    // for later tests.
    qor_clock::use_real();
}

TEST(MetadataFetch, PeersThatCannotGiveItAreDropped)
{
    const std::string info = "d4:name1:xe";
    struct
    {
        const char* name;
        bool extensions;
        uint32_t claimed;
        const char* why;
    } cases[] = {
        {"no extension protocol", false, 0, "does not speak the extension protocol"},
        {"too large", true, MAX_METADATA_SIZE + 1, "offers no metadata"},
        {"another size", true, 100, "metadata of another size"},
    };
    // Each case uses a fresh peer and fetch, with the peer as the only source.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        metadata_peer p("127.0.0.1", info);
        p.extensions = c.extensions;
        p.claimed_size = c.claimed;
        metadata_fetch fetch(p.info_hash, id20("-OL0001-"), 6881, "test");
        fetch.add_peer("127.0.0.1", p.port());
        std::vector<std::string> log;
        EXPECT_FALSE(run_fetch(fetch, {&p}, log));
        // On failure, the last log line is printed to show what happened instead.
        EXPECT_TRUE(logged(log, c.why)) << (log.empty() ? "" : log.back());
    }
}

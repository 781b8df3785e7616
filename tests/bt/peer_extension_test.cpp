// The extension protocol against scripted peers: the extension handshake,
// the info dictionary served piece by piece, peer exchange both ways with
// its rate limits and bounds, and none of it for a private torrent. The
// message readers are also driven with bytes alone.
#include "bt/extension_wire.h"
#include "support/qor_digest.h"
#include "tests/bt/peer_protocol_fixture.h"

using namespace peer_protocol;

namespace
{
const uint8_t* u8(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The peer's extension handshake, with ids of its own choosing.
std::string their_ext_handshake(const std::string& dict)
{
    return std::string(1, char(MSG_EXTENDED)) + std::string(1, '\0') + dict;
}

// The extension messages of one id (by the peer's numbering) among msgs.
std::vector<std::string> ext_of(const std::vector<std::string>& msgs, uint8_t id)
{
    std::vector<std::string> out;
    for (const std::string& m : of_type(msgs, MSG_EXTENDED))
        if (m.size() >= 2 && static_cast<uint8_t>(m[1]) == id)
            out.push_back(m.substr(2));
    return out;
}

std::string six(const std::string& ip, uint32_t port)
{
    return compact_address(ip, port);
}
} // namespace

TEST(ExtensionWire, HandshakeReadsWhatItCanAndBoundsTheRest)
{
    struct
    {
        const char* name;
        std::string dict;
        bool ok;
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
        const std::string ours = make_ext_handshake(pex, 40000, 6881, "OmbrixLoader/1.0");
        ext_handshake hs;
        std::string reason;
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
    for (uint32_t i = 0; i < metadata_piece_count(40000); ++i)
    {
        const std::string body = make_metadata_data(9, i, info);
        metadata_message m;
        std::string reason;
        ASSERT_TRUE(parse_metadata_message(u8(body) + 2, body.size() - 2, m, reason)) << reason;
        joined.append(reinterpret_cast<const char*>(m.data), m.data_len);
    }
    EXPECT_EQ(joined, info);
}

TEST(ExtensionWire, PeerExchangeLists)
{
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
    std::vector<tracker_peer_info> added;
    std::string reason;
    const std::string two = "d5:added12:" + six("127.0.0.2", 80) + six("10.0.0.1", 6881) + "e";
    ASSERT_TRUE(parse_pex_message(u8(two), two.size(), added, reason));
    EXPECT_EQ(added[1].ip, "10.0.0.1");
    EXPECT_EQ(added[1].port, 6881u);
}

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
    EXPECT_EQ(msgs[0], bitfield(0x90));
    ASSERT_EQ(static_cast<uint8_t>(msgs[1][0]), MSG_EXTENDED);
    ASSERT_EQ(msgs[1][1], '\0');
    ext_handshake hs;
    std::string reason;
    ASSERT_TRUE(parse_ext_handshake(u8(msgs[1]) + 2, msgs[1].size() - 2, hs, reason)) << reason;
    EXPECT_EQ(hs.metadata_size, torrent->get_info_bytes().size());
    EXPECT_EQ(hs.ut_pex, OUR_UT_PEX_ID);
    EXPECT_EQ(hs.listen_port, 6881u);
    EXPECT_EQ(qor_digest::of(qor_digest::SHA1, torrent->get_info_bytes()), hash);

    peers_offer_extensions = false;
    fake_peer classic = add(id20("-CT1000-"));
    pump();
    EXPECT_TRUE(of_type(classic.messages(), MSG_EXTENDED).empty());
    // Extension messages from a peer that never offered the protocol mean nothing.
    classic.msg(their_ext_handshake("d1:md11:ut_metadatai3eee"));
    classic.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) +
                "d8:msg_typei0e5:piecei0ee");
    pump();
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
    p.msg(request0);
    pump();
    EXPECT_TRUE(ext_of(p.messages(), 7).empty());

    p.msg(their_ext_handshake("d1:md11:ut_metadatai7eee"));
    p.msg(request0);
    p.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) + "d8:msg_typei0e5:piecei5ee");
    pump();
    auto answers = ext_of(p.messages(), 7);
    ASSERT_EQ(answers.size(), 2u);
    metadata_message m;
    std::string reason;
    ASSERT_TRUE(parse_metadata_message(u8(answers[0]), answers[0].size(), m, reason)) << reason;
    EXPECT_EQ(m.type, METADATA_DATA);
    EXPECT_EQ(m.total_size, torrent->get_info_bytes().size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), m.data_len), torrent->get_info_bytes());
    ASSERT_TRUE(parse_metadata_message(u8(answers[1]), answers[1].size(), m, reason)) << reason;
    EXPECT_EQ(m.type, METADATA_REJECT);
    EXPECT_EQ(m.piece, 5u);

    // Malformed extension messages drop the peer.
    p.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_METADATA_ID)) + "d8:msg_typei9ee");
    pump();
    EXPECT_EQ(drops(), std::vector<std::string>{"bad metadata message"});
}

TEST_F(Extensions, PeersLearnOfEachOtherAtMostOnceAMinute)
{
    open("1111");
    fake_peer a = add(id20("-LT2080-"), "127.0.0.2");
    a.msg(their_ext_handshake("d1:md6:ut_pexi5ee1:pi7001ee"));
    pump();
    EXPECT_TRUE(ext_of(a.messages(), 5).empty()) << "nobody else to name";

    fake_peer b = add(id20("-LT2081-"), "127.0.0.3");
    b.msg(their_ext_handshake("d1:md6:ut_pexi6ee1:pi7002ee"));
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
    EXPECT_EQ(added[0].port, 7002u);
    ASSERT_TRUE(parse_pex_message(u8(to_b[0]), to_b[0].size(), added, reason));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].ip, "127.0.0.2");

    // A third peer comes and b goes: a hears of both after its minute.
    fake_peer c = add(id20("-LT2082-"), "127.0.0.4");
    c.msg(their_ext_handshake("d1:md6:ut_pexi5ee1:pi7003ee"));
    close(b.fd);
    advance(55000);
    EXPECT_TRUE(ext_of(a.messages(), 5).empty());
    advance(5000);
    to_a = ext_of(a.messages(), 5);
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_NE(to_a[0].find("5:added6:" + six("127.0.0.4", 7003)), std::string::npos);
    EXPECT_NE(to_a[0].find("7:dropped6:" + six("127.0.0.3", 7002)), std::string::npos);
}

TEST_F(Extensions, NamedPeersAreDialledUnderTheTrackersRules)
{
    open("0000");
    fake_peer a = add(id20("-LT2080-"), "127.0.0.2");
    fake_peer known = add(id20("-LT2081-"), "127.0.0.3");
    known.msg(their_ext_handshake("d1:pi7002ee"));
    pump();
    const std::string list = six("127.0.0.5", 7005) + six("127.0.0.3", 7002) + six("127.0.0.6", 7006);
    const std::string pex =
        std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) + "d5:added18:" + list + "e";
    a.msg(pex);
    pump();
    // The first is dialled at once (and refused: nobody listens), the
    // third waits its turn; the peer already connected, known by its
    // listening port, is not queued.
    EXPECT_FALSE(torrent->is_ip_port_new("127.0.0.6", 7006));
    EXPECT_EQ(torrent->get_pending_count(), 1u);

    // Another list within the minute is not read.
    a.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) +
          "d5:added6:" + six("127.0.0.7", 7007) + "e");
    pump();
    EXPECT_TRUE(torrent->is_ip_port_new("127.0.0.7", 7007));

    // A ragged list drops the sender.
    advance(60000);
    drops();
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
    auto handshakes = ext_of(msgs, 0);
    ASSERT_EQ(handshakes.size(), 1u);
    ext_handshake hs;
    std::string reason;
    ASSERT_TRUE(parse_ext_handshake(u8(handshakes[0]), handshakes[0].size(), hs, reason));
    EXPECT_EQ(hs.ut_pex, 0);
    EXPECT_NE(hs.metadata_size, 0u) << "the metadata is still served";
    EXPECT_TRUE(ext_of(msgs, 5).empty());
    a.msg(std::string(1, char(MSG_EXTENDED)) + std::string(1, char(OUR_UT_PEX_ID)) +
          "d5:added6:" + six("127.0.0.7", 7007) + "e");
    pump();
    EXPECT_TRUE(torrent->is_ip_port_new("127.0.0.7", 7007));
}

/*
 * Drives both ends of mse_handshake against each other and checks rc4_stream on its own. A
 * dialling side is made from an info hash, an initial payload and the methods it provides; an
 * answering side is made from the methods it allows. The bytes from start() and the replies
 * written by feed() are passed to the other side's feed along with the list of served hashes. Each
 * side ends in DONE or FAILED with a reason(); after DONE it hands over the chosen method, the
 * bytes that followed the handshake, and a cipher pair when RC4 was chosen. Full exchanges run at
 * several chunk sizes, and then single bytes are altered or noise is fed so that each side must
 * refuse with an exact reason.
 */
#include "bt/mse_handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const std::string HASH_A(20, 'a');
const std::string HASH_B(20, 'b');
// Every side serves both hashes unless a test passes its own list. The exchange helper dials
// HASH_B; most hand-built dials use HASH_A.
const std::vector<std::string> SERVED = {HASH_A, HASH_B};

TEST(Rc4Stream, MatchesTheKnownVectorAndDiscardsItsStart)
{
    std::string err;
    // RC4 may not be available at all; err then says why.
    ASSERT_TRUE(rc4_available(err)) << err;
    rc4_stream plain;
    ASSERT_TRUE(plain.init("Key", 0, err)) << err;
    std::string text = "Plaintext";
    // Under key "Key" with nothing discarded, "Plaintext" must become this fixed ciphertext.
    plain.apply(text);
    EXPECT_EQ(text, std::string("\xBB\xF3\x16\xE8\xD9\x40\xAF\x0A\xD3"));

    rc4_stream discarding, reference;
    ASSERT_TRUE(discarding.init("Key", 1024, err));
    ASSERT_TRUE(reference.init("Key", 0, err));
    // Applying the cipher to zero bytes exposes the keystream itself. Skipping 1024 bytes of the
    // reference's stream must leave it where the discarding stream starts.
    std::string skipped(1024, '\0'), a(16, '\0'), b(16, '\0');
    reference.apply(skipped);
    reference.apply(b);
    discarding.apply(a);
    EXPECT_EQ(a, b);
}

// Moves bytes between the two sides, `chunk` bytes a feed, until neither has
// anything to say.
struct exchange
{
    std::unique_ptr<mse_handshake> dialler;
    // The two queues hold bytes in flight, each one written by one side and read by the other.
    std::unique_ptr<mse_handshake> answerer;
    std::string to_answerer, to_dialler;

    exchange(uint32_t provide, uint32_t allowed, const std::string& initial = "hello")
        : dialler(mse_handshake::dial(HASH_B, initial, provide)), answerer(mse_handshake::answer(allowed))
    {
        // The dialling side's first output is what the answering side receives first.
        to_answerer = dialler->start();
    }
    void run(size_t chunk, const std::string& after_dial = std::string(), const std::string& after_answer = "")
    {
        // Each round moves at most chunk bytes each way, and replies written during a feed join
        // the opposite queue. after_dial and after_answer are appended once, right after their
        // side reaches DONE, and stand for the stream that follows the handshake. The loop ends
        // when both queues are empty, or after 10000 rounds if bytes keep flowing.
        bool appended_dial = false, appended_answer = false;
        for (int round = 0; round < 10000 && (!to_answerer.empty() || !to_dialler.empty()); ++round)
        {
            if (!to_answerer.empty())
            {
                const std::string part = to_answerer.substr(0, chunk);
                to_answerer.erase(0, part.size());
                answerer->feed(part.data(), part.size(), SERVED, to_dialler);
                if (answerer->get_state() == mse_handshake::DONE && !appended_answer)
                {
                    appended_answer = true;
                    to_dialler += after_answer;
                }
            }
            if (!to_dialler.empty())
            {
                const std::string part = to_dialler.substr(0, chunk);
                to_dialler.erase(0, part.size());
                dialler->feed(part.data(), part.size(), SERVED, to_answerer);
                if (dialler->get_state() == mse_handshake::DONE && !appended_dial)
                {
                    appended_dial = true;
                    to_answerer += after_dial;
                }
            }
        }
    }
};

TEST(MseHandshake, BothSidesAgreeOnTheMethodAndCarryTheStreamsThatFollow)
{
    struct
    {
        uint32_t provide, allowed, method;
    } const cases[] = {
        {CRYPTO_RC4 | CRYPTO_PLAINTEXT, CRYPTO_RC4 | CRYPTO_PLAINTEXT, CRYPTO_RC4},
        {CRYPTO_RC4 | CRYPTO_PLAINTEXT, CRYPTO_PLAINTEXT, CRYPTO_PLAINTEXT},
        {CRYPTO_PLAINTEXT, CRYPTO_RC4 | CRYPTO_PLAINTEXT, CRYPTO_PLAINTEXT},
        {CRYPTO_RC4, CRYPTO_RC4, CRYPTO_RC4},
    };
    for (const auto& c : cases)
    {
        // Chunks of 1 and 7 split every field across feeds, while 100000 sends each burst whole.
        // RC4 is chosen when both sides have it; otherwise the method is plaintext.
        for (size_t chunk : {size_t(1), size_t(7), size_t(100000)})
        {
            SCOPED_TRACE(std::to_string(c.provide) + "/" + std::to_string(c.allowed) + " chunk " +
                         std::to_string(chunk));
            exchange x(c.provide, c.allowed);
            x.run(chunk);
            ASSERT_EQ(x.answerer->get_state(), mse_handshake::DONE) << x.answerer->reason();
            ASSERT_EQ(x.dialler->get_state(), mse_handshake::DONE) << x.dialler->reason();
            EXPECT_EQ(x.answerer->method(), c.method);
            EXPECT_EQ(x.dialler->method(), c.method);
            EXPECT_EQ(x.answerer->info_hash(), HASH_B);
            // The dial's initial payload reaches the answering side, and the dialling side, given
            // no trailing bytes, has none.
            EXPECT_EQ(x.answerer->take_payload(), "hello");
            EXPECT_EQ(x.dialler->take_payload(), "");

            auto dial_cipher = x.dialler->take_cipher();
            auto answer_cipher = x.answerer->take_cipher();
            // take_cipher gives nullptr for plaintext.
            ASSERT_EQ(dial_cipher != nullptr, c.method == CRYPTO_RC4);
            ASSERT_EQ(answer_cipher != nullptr, c.method == CRYPTO_RC4);
            if (!dial_cipher)
                continue;
            std::string message = "the stream goes on";
            // Each side's out stream must match the other's in stream, checked in both directions;
            // the text must actually change on the way.
            dial_cipher->out.apply(message);
            EXPECT_NE(message, "the stream goes on");
            answer_cipher->in.apply(message);
            EXPECT_EQ(message, "the stream goes on");
            answer_cipher->out.apply(message);
            dial_cipher->in.apply(message);
            EXPECT_EQ(message, "the stream goes on");
        }
    }
}

TEST(MseHandshake, BytesThatFollowInTheSamePacketBecomePayload)
{
    for (uint32_t method : {CRYPTO_RC4, CRYPTO_PLAINTEXT})
    {
        // The answering side's handshake and bitfield go out right behind
        // its reply: the dialling side must hand them on decrypted.
        auto d = mse_handshake::dial(HASH_A, std::string(68, 'h'), method);
        auto a = mse_handshake::answer(method);
        std::string to_answer = d->start(), to_dial, reply;
        // The trace runs the dialler's first burst to the answer, the answer's reply to the
        // dialler, and the dialler's second burst back, after which the answering side is done.
        a->feed(to_answer.data(), to_answer.size(), SERVED, to_dial);
        std::string second;
        d->feed(to_dial.data(), to_dial.size(), SERVED, second);
        a->feed(second.data(), second.size(), SERVED, reply);
        ASSERT_EQ(a->get_state(), mse_handshake::DONE) << a->reason();
        EXPECT_EQ(a->take_payload(), std::string(68, 'h'));
        auto cipher = a->take_cipher();
        std::string stream = "handshake and bitfield";
        // With plaintext there is no cipher and the stream goes in the clear.
        if (cipher)
            cipher->out.apply(stream);
        const std::string packet = reply + stream;
        std::string none;
        d->feed(packet.data(), packet.size(), SERVED, none);
        ASSERT_EQ(d->get_state(), mse_handshake::DONE) << d->reason();
        EXPECT_EQ(d->take_payload(), "handshake and bitfield");
        // The dialling side has nothing more to send after the answer's last reply.
        EXPECT_TRUE(none.empty());
    }
}

// Feeds bytes to a fresh answering side, one at a time, and says where it
// stopped.
struct verdict
{
    mse_handshake::state state;
    // The number of bytes fed before the state left RUNNING.
    size_t fed;
    std::string reason;
};
verdict answer_bytes(const std::string& bytes)
{
    // One byte goes in per feed, and feeding stops once the state leaves RUNNING, so fed marks the
    // exact byte that brought the verdict.
    auto a = mse_handshake::answer(CRYPTO_RC4 | CRYPTO_PLAINTEXT);
    std::string out;
    size_t fed = 0;
    while (fed < bytes.size() && a->get_state() == mse_handshake::RUNNING)
        a->feed(&bytes[fed++], 1, SERVED, out);
    return {a->get_state(), fed, a->reason()};
}

TEST(MseHandshake, HostileCallersAreRefusedAsSoonAsTheMarkerCannotCome)
{
    // A real key followed by noise: the marker may lie behind 512 bytes of
    // padding, so the verdict comes at the 628th byte after the key, no later.
    auto d = mse_handshake::dial(HASH_A, "x", CRYPTO_RC4);
    // The first 96 bytes of a dial are its public key.
    std::string key = d->start().substr(0, 96);
    verdict noise = answer_bytes(key + std::string(2000, 'n'));
    EXPECT_EQ(noise.state, mse_handshake::FAILED);
    // That is 96 + 512 + 20 = 628: the key, the most padding allowed, and the 20 bytes in which
    // the marker could still end.
    EXPECT_EQ(noise.fed, 96u + 512 + 20);
    EXPECT_EQ(noise.reason, "Encrypted handshake: no caller marker within 532 bytes of its key");

    // Keys that would give a guessable secret.
    for (const std::string& bad : {std::string(96, '\0'), std::string(95, '\0') + "\x01", std::string(96, '\xff')})
    {
        verdict v = answer_bytes(bad);
        EXPECT_EQ(v.state, mse_handshake::FAILED);
        EXPECT_EQ(v.reason, "Encrypted handshake: the peer's public key is unusable");
    }
}

// The dialler's second burst (after the answer's key): req1, req2^req3, then
// the encrypted VC (8), crypto_provide (4), len(PadC) (2), len(IA) (2), IA.
// RC4 is a stream cipher, so flipping a ciphertext bit flips the same bit of
// the plain field.
verdict tampered_dial(uint32_t provide, uint32_t allowed, size_t at, char flip,
                      const std::vector<std::string>& served = SERVED)
{
    auto d = mse_handshake::dial(HASH_A, "payload", provide);
    auto a = mse_handshake::answer(allowed);
    std::string first = d->start(), answer, second;
    // Only the key goes first, so the answering side replies with its own key, from which the
    // dialler builds its second burst. rest is the remainder of the first burst followed by that
    // second burst.
    a->feed(first.data(), 96, served, answer);
    d->feed(answer.data(), answer.size(), served, second);
    std::string rest = first.substr(96) + second;
    // first.size() - 96 is where the second burst starts inside rest, so at counts from the start
    // of the second burst. A flip of 0 leaves the bytes as they were.
    rest[first.size() - 96 + at] ^= flip;
    std::string reply;
    a->feed(rest.data(), rest.size(), served, reply);
    return {a->get_state(), 0, a->reason()};
}

TEST(MseHandshake, TheAnsweringSideChecksEveryField)
{
    struct
    {
        const char* what;
        uint32_t provide, allowed;
        size_t at;
        char flip;
        const char* reason;
    } const cases[] = {
        {"VC", CRYPTO_RC4, CRYPTO_RC4, 43, 1, "Encrypted handshake: bad verification constant"},
        {"no method", CRYPTO_PLAINTEXT, CRYPTO_RC4, 0, 0,
         "Encrypted handshake: no crypto method in common (offered 1, accepted 2)"},
        {"PadC", CRYPTO_RC4, CRYPTO_RC4, 52, 4, "Encrypted handshake: padding of 1024 bytes"},
    };
    for (const auto& c : cases)
    {
        verdict v = tampered_dial(c.provide, c.allowed, c.at, c.flip);
        EXPECT_EQ(v.state, mse_handshake::FAILED) << c.what;
        EXPECT_EQ(v.reason, c.reason) << c.what;
    }
    // The answering side serves only HASH_B, but the dial asks for HASH_A.
    verdict unknown = tampered_dial(CRYPTO_RC4, CRYPTO_RC4, 0, 0, {HASH_B});
    EXPECT_EQ(unknown.reason, "Encrypted handshake: Unknown info hash");
}

TEST(MseHandshake, TheDiallingSideRefusesNoiseAndMethodsItDidNotOffer)
{
    auto d = mse_handshake::dial(HASH_A, "x", CRYPTO_RC4);
    d->start();
    auto other = mse_handshake::dial(HASH_A, "x", CRYPTO_RC4);
    const std::string answer = other->start().substr(0, 96) + std::string(1000, 'z');
    std::string out;
    size_t fed = 0;
    while (fed < answer.size() && d->get_state() == mse_handshake::RUNNING)
        d->feed(&answer[fed++], 1, SERVED, out);
    EXPECT_EQ(d->get_state(), mse_handshake::FAILED);
    // That is 96 + 512 + 8 = 616: the marker looked for on this side is 8 bytes long, where the
    // answering side looks for 20.
    EXPECT_EQ(fed, 96u + 512 + 8);
    EXPECT_EQ(d->reason(), "Encrypted handshake: no answer marker within 520 bytes of its key");

    // An answer that picks plain bytes when only RC4 was offered.
    exchange x(CRYPTO_RC4, CRYPTO_RC4);
    // The three steps run by hand so that the last reply can be altered before the dialling side
    // sees it.
    std::string first = std::move(x.to_answerer), answer_bytes, second, reply;
    x.answerer->feed(first.data(), first.size(), SERVED, answer_bytes);
    x.dialler->feed(answer_bytes.data(), answer_bytes.size(), SERVED, second);
    x.answerer->feed(second.data(), second.size(), SERVED, reply);
    ASSERT_EQ(x.answerer->get_state(), mse_handshake::DONE);
    // crypto_select is the 4 bytes after the 8-byte VC; its low byte 2 -> 3.
    reply[reply.size() - 3] ^= 1;
    // second is reused as the output buffer; the dialling side must refuse whatever it would have
    // sent.
    x.dialler->feed(reply.data(), reply.size(), SERVED, second);
    EXPECT_EQ(x.dialler->get_state(), mse_handshake::FAILED);
    EXPECT_EQ(x.dialler->reason(), "Encrypted handshake: the peer chose crypto method 3, which we did not offer");
}

TEST(MseHandshake, PlainHandshakesAreToldApartByTheirFirstBytes)
{
    const std::string plain = "\x13"
                              "BitTorrent protocol";
    // The result stays false while the bytes seen so far, none included, match the start of the
    // plain header, and turns true once any byte differs, as the altered twentieth byte and the
    // lone 0x12 show.
    EXPECT_FALSE(starts_encrypted_handshake(plain.data(), 0));
    EXPECT_FALSE(starts_encrypted_handshake(plain.data(), 1));
    EXPECT_FALSE(starts_encrypted_handshake(plain.data(), 20));
    EXPECT_TRUE(starts_encrypted_handshake("\x13"
                                           "BitTorrent protocoX",
                                           20));
    EXPECT_TRUE(starts_encrypted_handshake("\x12", 1));
}
} // namespace

/*
 * Checks qor_digest against known-answer MD5, SHA-1 and SHA-512 vectors. It also checks that
 * restarting, split updates and the one-shot form give the same raw digest. hex_of feeds an input
 * repeat times into one context, so long messages such as a million "a" bytes need no large
 * buffer.
 */
#include "support/qor_digest.h"
#include "support/qorm.h"

#include <gtest/gtest.h>

namespace
{
struct vector_case
{
    qor_digest::kind kind;
    std::string input;
    size_t repeat;
    const char* hex;
};

std::string hex_of(qor_digest::kind k, const std::string& input, size_t repeat)
{
    qor_digest d(k);
    for (size_t i = 0; i < repeat; ++i)
        d.update(input.data(), input.size());
    // end() returns raw digest bytes, which bin2hex turns into the lowercase hex used in the
    // table.
    return qorm::bin2hex(d.end());
}
}  // namespace

// RFC 1321, RFC 3174 and FIPS 180-2 test vectors.
TEST(QorDigest, StandardVectors)
{
    const vector_case cases[] = {
        {qor_digest::MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {qor_digest::MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        {qor_digest::MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        {qor_digest::MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
        {qor_digest::MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
        {qor_digest::SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {qor_digest::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {qor_digest::SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {qor_digest::SHA1, "0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {qor_digest::SHA512, "abc", 1,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
         "e80e2a9ac94fa54ca49f"},
        {qor_digest::SHA512, "", 1,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
         "7a81a538327af927da3e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_of(c.kind, c.input, c.repeat), c.hex) << c.input.substr(0, 20) << " x" << c.repeat;
}

TEST(QorDigest, ContextRestartsAndOneShotAgree)
{
    qor_digest d(qor_digest::SHA1);
    d.update("junk", 4);
    // begin() discards the "junk" already fed, so the next digest covers "abc" alone.
    d.begin();
    d.update("abc", 3);
    std::string first = d.end();
    d.begin();
    // Feeding "abc" as "ab" then "c" must give the same digest as a single update.
    d.update("ab", 2);
    d.update("c", 1);
    EXPECT_EQ(d.end(), first);
    EXPECT_EQ(qor_digest::of(qor_digest::SHA1, std::string("abc")), first);
    // The digest is raw bytes: 20 for SHA-1, not 40 hex characters.
    EXPECT_EQ(first.size(), 20u);
    EXPECT_EQ(d.digest_size(), 20u);
    EXPECT_EQ(qor_digest(qor_digest::MD5).digest_size(), 16u);
    EXPECT_EQ(qor_digest(qor_digest::SHA512).digest_size(), 64u);
}

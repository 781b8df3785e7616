// RSA_sign is how libcrypto 3 itself signs the short DigestInfo form that
// the checker must accept; it is deprecated but the point is to use it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "storedfiles/package_maker.h"
#include "storedfiles/signed_package.h"
#include "support/qor_digest.h"
#include "tests/support/zip_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <zlib.h>

#include <functional>

using testutil::scratch_dir;

namespace
{
std::string fixture(const std::string& name)
{
    return testutil::source_dir() + "/tests/fixtures/keys/" + name;
}

// On failure load_private_key gives a null key; ADD_FAILURE records the reason but the null key is
// still returned, so the caller's own ASSERT stops the test.
rsa_key load_key(const std::string& path)
{
    std::string err;
    rsa_key key = load_private_key(path, err);
    if (!key)
        ADD_FAILURE() << err;
    return key;
}

// Returns the raw 64-byte digest, not hex.
std::string sha512(const std::string& data)
{
    return qor_digest::of(qor_digest::SHA512, data);
}

// Turns each pair of hex digits into one byte; a lone trailing digit is ignored.
std::string hex(const char* text)
{
    std::string out;
    for (const char* p = text; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// What may be changed while building a package by hand.
struct recipe
{
    EVP_PKEY* key_signer = nullptr; // signs the content key block
    EVP_PKEY* sig_signer = nullptr; // signs the digest; defaults to key_signer
    std::string content = "<control>hello</control>";
    // First byte of the payload; the cases show 1 accepted and 0 or 2 refused with "Version header
    // mismatch.".
    unsigned char version = 1;
    bool declare_length = false; // replace the declared length
    // Written big-endian into payload bytes 1..4 when declare_length is set; for example 1000
    // (0x000003E8) becomes 00 00 03 E8.
    uint32_t declared_length = 0;
    std::string digest_info; // replaces the well-formed DigestInfo when set
    // Runs after the length override and before enciphering, so it sees and may rewrite the plain
    // payload.
    std::function<void(std::string& payload)> alter_payload;
};

// Builds the three members as a signer would: key is the private-key encryption of a fixed content
// key, bf is the enciphered payload, and sig is the private-key encryption of a DigestInfo. The
// DigestInfo holds the SHA-512 of the content, not of the payload, so payload changes alone leave
// the signature valid and are caught by the header, length or inflate checks instead.
package_members build(const recipe& r)
{
    package_members m;
    std::string err;
    // A fixed content key keeps build deterministic, unlike make_package, which takes a fresh key
    // each time.
    const unsigned char content_key[CONTENT_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(private_encrypt(r.key_signer, std::string(reinterpret_cast<const char*>(content_key), 16), m.key, err))
        << err;
    std::string payload;
    EXPECT_TRUE(make_payload(r.content, payload, err, r.version)) << err;
    if (r.declare_length)
        for (int i = 0; i < 4; ++i)
            payload[1 + i] = static_cast<char>(r.declared_length >> (24 - 8 * i));
    if (r.alter_payload)
        r.alter_payload(payload);
    m.bf = encrypt_data(content_key, payload);
    // An empty digest_info means the well-formed block from signature_digest_info; any set value
    // is signed as given.
    std::string digest_info = r.digest_info.empty() ? signature_digest_info(sha512(r.content)) : r.digest_info;
    EXPECT_TRUE(private_encrypt(r.sig_signer ? r.sig_signer : r.key_signer, digest_info, m.sig, err)) << err;
    return m;
}

// A zlib stream of n zero bytes, made a piece at a time: a few kilobytes per
// megabyte, the bomb a forger packs into a package.
std::string zeros_stream(size_t n)
{
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit(&z, Z_BEST_COMPRESSION));
    const std::string piece(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    // Refills the input only once deflate has used it all, feeding the same 1 MiB zero buffer
    // again each time, so memory stays at one piece however large n is.
    while (n > 0 || z.avail_in > 0)
    {
        if (z.avail_in == 0)
        {
            const size_t take = std::min(n, piece.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            z.avail_in = static_cast<uInt>(take);
            n -= take;
        }
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        deflate(&z, Z_NO_FLUSH);
        // Output is drained 64 KiB at a time; whatever deflate produced in this call is appended.
        out.append(buf, sizeof buf - z.avail_out);
    }
    int r = Z_OK;
    // Z_FINISH is repeated until Z_STREAM_END, since the last output may not fit into one 64 KiB
    // buffer.
    while (r != Z_STREAM_END)
    {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = deflate(&z, Z_FINISH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    deflateEnd(&z);
    return out;
}

bool open_package(const package_members& m, qor_buf& out, std::string& err)
{
    // Adapts the string members to the pointer and length form that decrypt_buf takes.
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    return decrypt_buf(bytes(m.key), static_cast<uint32_t>(m.key.size()), bytes(m.bf),
                       static_cast<uint32_t>(m.bf.size()), bytes(m.sig), static_cast<uint32_t>(m.sig.size()), out, err);
}

class SignedPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test key comes from the fixture file and other_key is generated afresh, so other_key
        // never matches either trusted key.
        test_key = load_key(fixture("private_key.pem"));
        std::string err;
        other_key = make_key_pair(err);
        ASSERT_TRUE(test_key && other_key) << err;
        use_test_key(fixture("rsa_key.zip"));
    }
    // Clears the test key so the setting does not carry over into later tests in the same process.
    void TearDown() override { use_test_key(""); }

    rsa_key test_key;
    rsa_key other_key;
};
} // namespace

TEST_F(SignedPackage, OutcomesOfCraftedPackages)
{
    std::string zeros(100000, '\0');
    const std::string too_large = "Package content is larger than 16.00 MiB.";
    // The message text depends on the cap: 16 << 20 is 16777216 bytes, shown as 16.00 MiB.
    ASSERT_EQ(16u << 20, MAX_PACKAGE_CONTENT);
    struct
    {
        const char* label;
        std::function<void(recipe&)> change;
        bool use_test_key;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"well-formed under the test key", [](recipe&) {}, true, nullptr},
        {"empty content", [](recipe& r) { r.content.clear(); }, true, nullptr},
        {"content shorter than its zlib stream", [](recipe& r) { r.content = "x"; }, true, nullptr},
        {"binary content", [](recipe& r) { r.content = std::string("\0\xff\0\x80", 4); }, true, nullptr},
        {"declared length larger than needed",
         [](recipe& r)
         {
             r.declare_length = true;
             r.declared_length = 1000;
         },
         true, nullptr},
        {"key block from another key, no test key", [&](recipe& r) { r.key_signer = other_key.get(); }, false,
         "Key decryption failed."},
        {"key block from another key, test key given", [&](recipe& r) { r.key_signer = other_key.get(); }, true,
         "Key decryption failed."},
        {"test key's package without the test key", [](recipe&) {}, false, "Key decryption failed."},
        {"version byte 2", [](recipe& r) { r.version = 2; }, true, "Version header mismatch."},
        {"version byte 0", [](recipe& r) { r.version = 0; }, true, "Version header mismatch."},
        {"empty payload", [](recipe& r) { r.alter_payload = [](std::string& p) { p.clear(); }; }, true,
         "Version header mismatch."},
        {"payload cut inside the length", [](recipe& r) { r.alter_payload = [](std::string& p) { p.resize(3); }; },
         true, "Decompression failed."},
        {"payload without a stream", [](recipe& r) { r.alter_payload = [](std::string& p) { p.resize(5); }; }, true,
         "Decompression failed."},
        {"garbage stream",
         [](recipe& r) { r.alter_payload = [](std::string& p) { p.replace(5, std::string::npos, "not zlib"); }; }, true,
         "Decompression failed."},
        {"declared length and payload both too small for the content",
         [&](recipe& r)
         {
             // 100000 zero bytes against a declared length of 10 must fail while inflating rather
             // than be cut short.
             r.content = zeros;
             r.declare_length = true;
             r.declared_length = 10;
         },
         true, "Decompression failed."},
        // A forger can replay any published key block, so everything up to
        // the signature check is theirs to shape: a bomb must be refused on
        // its declared length, before it is inflated.
        {"zlib bomb declaring 2 GiB",
         [](recipe& r)
         {
             r.declare_length = true;
             r.declared_length = 0x80000000u;
             r.alter_payload = [](std::string& p) { p.replace(5, std::string::npos, zeros_stream(64 << 20)); };
         },
         true, too_large.c_str()},
        {"declared at the cap, one byte more inside",
         [](recipe& r)
         {
             // The declared length passes the cap, but the stream holds one byte more, so the cap
             // is enforced while inflating too.
             r.content = std::string(MAX_PACKAGE_CONTENT + 1, '\0');
             r.declare_length = true;
             r.declared_length = MAX_PACKAGE_CONTENT;
         },
         true, too_large.c_str()},
        {"payload longer than any package's",
         [](recipe& r) { r.alter_payload = [](std::string& p) { p.resize(max_package_payload() + 1, 'x'); }; }, true,
         too_large.c_str()},
        {"content exactly at the cap", [](recipe& r) { r.content = std::string(MAX_PACKAGE_CONTENT, 'c'); }, true,
         nullptr},
        {"SHA-512 DigestInfo",
         [&](recipe& r) { r.digest_info = hex("3051300d060960864801650304020305000440") + sha512(r.content); }, true,
         "Signature verification failed."},
        {"SHA-1 DigestInfo with a SHA-1 digest",
         [&](recipe& r)
         { r.digest_info = hex("3021300906052b0e03021a05000414") + qor_digest::of(qor_digest::SHA1, r.content); },
         true, "Signature verification failed."},
        {"other prefix", [&](recipe& r) { r.digest_info = hex("304d300906052b0e03021a05000540") + sha512(r.content); },
         true, "Signature verification failed."},
        {"digest of other content", [&](recipe& r) { r.digest_info = signature_digest_info(sha512("other")); }, true,
         "Signature verification failed."},
        {"trailing byte after the digest",
         [&](recipe& r) { r.digest_info = signature_digest_info(sha512(r.content)) + "x"; }, true,
         "Signature verification failed."},
        {"signature by another key", [&](recipe& r) { r.sig_signer = other_key.get(); }, true,
         "Signature verification failed."},
    };
    for (const auto& c : cases)
    {
        recipe r;
        r.key_signer = test_key.get();
        c.change(r);
        package_members m = build(r);
        // An empty path means no test key, so only the built-in key is tried.
        use_test_key(c.use_test_key ? fixture("rsa_key.zip") : "");
        qor_buf out;
        // err starts as a marker, so a failure report shows whether decrypt_buf wrote any message.
        std::string err = "(untouched)";
        bool ok = open_package(m, out, err);
        if (!c.message)
        {
            EXPECT_TRUE(ok) << c.label << ": " << err;
            EXPECT_EQ(out.str(), r.content) << c.label;
            // The size is compared too, so out must hold exactly the content bytes, embedded NULs
            // included.
            EXPECT_EQ(out.size(), r.content.size()) << c.label;
        }
        else
        {
            EXPECT_FALSE(ok) << c.label;
            EXPECT_EQ(err, c.message) << c.label;
        }
    }
}

TEST_F(SignedPackage, SignatureBlockOfWrongLengthIsRefused)
{
    recipe r;
    r.key_signer = test_key.get();
    package_members good = build(r);
    // An empty block, one byte short, one byte long, and 128 bytes of 0xff: each is refused with
    // the signature message.
    for (std::string sig : {std::string(), good.sig.substr(1), good.sig + "x", std::string(128, '\xff')})
    {
        package_members m = good;
        m.sig = sig;
        qor_buf out;
        std::string err;
        EXPECT_FALSE(open_package(m, out, err)) << sig.size();
        EXPECT_EQ(err, "Signature verification failed.");
    }
}

// One flipped byte anywhere in the enciphered payload is always caught.
TEST_F(SignedPackage, FlippedPayloadByteNeverPasses)
{
    recipe r;
    r.key_signer = test_key.get();
    // 300 bytes plus a tail give a payload of several cipher blocks; the loop flips bit 0 of each
    // enciphered byte in turn.
    r.content = std::string(300, 'c') + "tail";
    package_members good = build(r);
    for (size_t at = 0; at < good.bf.size(); ++at)
    {
        package_members m = good;
        m.bf[at] ^= 0x01;
        qor_buf out;
        std::string err;
        EXPECT_FALSE(open_package(m, out, err)) << "byte " << at;
        // A flipped length byte may declare more than any package holds.
        EXPECT_TRUE(err == "Version header mismatch." || err == "Decompression failed." ||
                    err == "Signature verification failed." || err == package_too_large_message(MAX_PACKAGE_CONTENT))
            << "byte " << at << ": " << err;
    }
}

// libcrypto 3's RSA_sign, given the SHA-1 type and a 64-byte digest, writes
// the DigestInfo with SHA-1's lengths; such packages are accepted too.
TEST_F(SignedPackage, AcceptsSignatureMadeByLibcrypto3RsaSign)
{
    recipe r;
    r.key_signer = test_key.get();
    package_members m = build(r);
    std::string digest = sha512(r.content);
    // The get1 call adds a reference, so RSA_free below drops only this reference and test_key
    // stays valid.
    RSA* rsa = EVP_PKEY_get1_RSA(test_key.get());
    ASSERT_NE(rsa, nullptr);
    std::string sig(RSA_size(rsa), '\0');
    unsigned int sig_length = 0;
    // NID_sha1 is passed with a 64-byte SHA-512 digest, so RSA_sign writes SHA-1's algorithm
    // identifier around a digest of the wrong length.
    ASSERT_EQ(RSA_sign(NID_sha1, reinterpret_cast<const unsigned char*>(digest.data()), 64,
                       reinterpret_cast<unsigned char*>(&sig[0]), &sig_length, rsa),
              1);
    RSA_free(rsa);
    // RSA_sign reports the length it wrote; the buffer is trimmed to it before replacing the
    // signature member.
    sig.resize(sig_length);
    m.sig = sig;
    qor_buf out;
    std::string err;
    ASSERT_TRUE(open_package(m, out, err)) << err;
    EXPECT_EQ(out.str(), r.content);
}

TEST_F(SignedPackage, MakePackageRoundTrips)
{
    std::string content = "<ctrl><version>1</version></ctrl>";
    package_members a, b;
    std::string err;
    ASSERT_TRUE(make_package(test_key.get(), content, a, err)) << err;
    ASSERT_TRUE(make_package(test_key.get(), content, b, err)) << err;
    // Both packages hold the same content, so differing payloads show a new content key for each
    // call.
    EXPECT_NE(a.bf, b.bf) << "a fresh content key each time";
    qor_buf out;
    ASSERT_TRUE(open_package(a, out, err)) << err;
    EXPECT_EQ(out.str(), content);
}

// A test-key problem fails every package, even one the built-in key opens.
TEST_F(SignedPackage, BrokenTestKeyArchiveFailsEveryPackage)
{
    scratch_dir dir;
    recipe r;
    r.key_signer = test_key.get();
    package_members m = build(r);
    std::string only_n = dir.file("only_n.zip");
    // only_n lacks the exponent member and empty_e has a zero-length exponent; both read as
    // corrupt, while a missing path and a non-zip both cannot be opened.
    zip_fixture::make_zip(only_n, {{"rsa_n.bin", std::string(128, '\x7f')}});
    std::string empty_e = dir.file("empty_e.zip");
    zip_fixture::make_zip(empty_e, {{"rsa_n.bin", std::string(128, '\x7f')}, {"rsa_e.bin", ""}});
    std::string not_zip = dir.file("keys.txt");
    testutil::write_file(not_zip, "n=1 e=3");
    struct
    {
        std::string file;
        std::string message;
    } cases[] = {
        {dir.file("missing.zip"), dir.file("missing.zip") + " cannot be opened."},
        {not_zip, not_zip + " cannot be opened."},
        {only_n, only_n + " is corrupt."},
        {empty_e, empty_e + " is corrupt."},
    };
    for (const auto& c : cases)
    {
        use_test_key(c.file);
        qor_buf out;
        std::string err;
        // The package is signed by the test key, yet each broken archive makes opening fail with
        // the archive's own message.
        EXPECT_FALSE(open_package(m, out, err)) << c.file;
        EXPECT_EQ(err, c.message);
    }
}

// The built-in key is a build setting whose default is the demo server's
// key; with that default, the demo private key's packages open without any
// test key.
TEST_F(SignedPackage, BuiltInKeyOpensItsPackages)
{
    rsa_key demo = load_key(testutil::source_dir() + "/demo/keys/private_key.pem");
    ASSERT_TRUE(demo);
    std::string n, e, err;
    ASSERT_TRUE(public_key_parts(demo.get(), n, e, err)) << err;
    rsa_key builtin = make_pub_key();
    ASSERT_TRUE(builtin) << "the built-in key cannot be built";
    // EVP_PKEY_eq gives 1 only for equal keys; any other result skips the test.
    if (EVP_PKEY_eq(builtin.get(), demo.get()) != 1)
        GTEST_SKIP() << "this build's built-in key is not the demo key";

    use_test_key("");
    recipe r;
    r.key_signer = demo.get();
    qor_buf out;
    ASSERT_TRUE(open_package(build(r), out, err)) << err;
    EXPECT_EQ(out.str(), r.content);

    // The built-in key is tried first; a test key is only a fallback.
    use_test_key(fixture("rsa_key.zip"));
    // With the fixture test key installed, the demo key's package must still open.
    ASSERT_TRUE(open_package(build(r), out, err)) << err;
}

TEST(SignedPackageParts, DecryptKeyWantsExactlySixteenBytes)
{
    std::string err;
    rsa_key key = make_key_pair(err);
    ASSERT_TRUE(key) << err;
    std::string n, e;
    ASSERT_TRUE(public_key_parts(key.get(), n, e, err));
    // make_key_pair gives a 128-byte modulus and the one-byte exponent 0x11, which is 17.
    EXPECT_EQ(n.size(), 128u);
    EXPECT_EQ(e, std::string(1, '\x11'));
    rsa_key pub = make_pub_key(reinterpret_cast<const unsigned char*>(n.data()), n.size(),
                               reinterpret_cast<const unsigned char*>(e.data()), e.size());
    ASSERT_TRUE(pub);
    // Blocks holding 15, 16, 17 and 0 bytes are all valid encryptions, but decrypt_key accepts
    // only the one holding exactly 16.
    for (size_t length : {15u, 16u, 17u, 0u})
    {
        std::string block;
        ASSERT_TRUE(private_encrypt(key.get(), std::string(length, 'k'), block, err)) << err;
        unsigned char out[16];
        EXPECT_EQ(decrypt_key(pub.get(), reinterpret_cast<const unsigned char*>(block.data()),
                              static_cast<uint32_t>(block.size()), out),
                  length == 16)
            << length;
    }
    // Null modulus and exponent pointers with zero sizes must give a null key.
    EXPECT_FALSE(make_pub_key(nullptr, 0, nullptr, 0));
}

TEST(SignedPackageParts, BlowfishCfb64MatchesOpensslTool)
{
    // Checked against the openssl command-line tool's BF-CFB64 with the same
    // zero vector, then deciphered back.
    const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
    std::string plain = "7654321 Now is the time for ";
    std::string cipher = encrypt_data(key, plain);
    // The tool's Blowfish cipher needs the legacy provider; od prints each byte as two hex digits
    // and tr strips the spaces and newlines, leaving one lowercase hex string.
    std::string expected = testutil::command_output(
        "printf '7654321 Now is the time for ' | openssl enc -provider legacy -provider default -bf-cfb "
        "-K 0123456789abcdeff0e1d2c3b4a59687 -iv 0000000000000000 | od -An -v -tx1 | tr -d ' \\n'");
    std::string got;
    // Two hex digits plus the terminating NUL fill the 3-byte buffer exactly.
    char buf[3];
    for (unsigned char c : cipher)
    {
        snprintf(buf, sizeof buf, "%02x", c);
        got += buf;
    }
    EXPECT_EQ(got, expected);
    std::string back(plain.size(), '\0');
    // The buffer is sized to the plain text beforehand; decrypt_data writes the deciphered bytes
    // into it.
    decrypt_data(key, reinterpret_cast<unsigned char*>(&back[0]), reinterpret_cast<const unsigned char*>(cipher.data()),
                 static_cast<uint32_t>(cipher.size()));
    EXPECT_EQ(back, plain);
}

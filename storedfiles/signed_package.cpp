// The Blowfish block functions are deprecated in OpenSSL 3 in favour of the
// EVP cipher, which for Blowfish lives in the legacy provider; the block
// functions need no provider at all.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "storedfiles/signed_package.h"

#include "storedfiles/public_key.h"
#include "support/numstr.h"
#include "support/qor_digest.h"
#include "support/qor_unzip.h"
#include "support/qorm.h"

#include <openssl/blowfish.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// The test key file named by use_test_key. decrypt_buf reads it on every call, so a change applies
// from the next package on; while it is empty only the built-in key is tried.
std::string g_strTestKeyFileName;

// Layout of the deciphered ".bf" payload: byte 0 is the format version, bytes 1 to 4 hold the
// big-endian declared content length, and the zlib stream starts at byte 5.
const size_t VERSION_OFFSET = 0;
const size_t LENGTH_OFFSET = 1;
const size_t STREAM_OFFSET = 5;
const unsigned char FORMAT_VERSION = 1;
// No zlib stream inflates by more than 1032:1, so a declared length beyond
// that cannot be reached and is not allocated.
const uint64_t MAX_INFLATE_RATIO = 1032;

// DER DigestInfo headers naming SHA-1 (1.3.14.3.2.26) over a 64-byte digest.
// The first has the lengths that match its contents; the second is what
// libcrypto 3's RSA_sign writes for the same call (the lengths of a 20-byte
// SHA-1 digest), and packages signed that way are in use too.
const unsigned char DIGEST_INFO_HEADER[] = {0x30, 0x4d, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                            0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x40};
// It is the same size as the first header and differs only in its length bytes, so
// signature_matches compares both over sizeof(DIGEST_INFO_HEADER) bytes.
const unsigned char DIGEST_INFO_HEADER_SHORT[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                  0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// One overload per libcrypto type used here, so owned<T> frees each object with its matching free
// function on every early return.
struct ctx_deleter
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(BIGNUM* bn) const { BN_free(bn); }
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
template <typename T> using owned = std::unique_ptr<T, ctx_deleter>;

// RSA public decryption with PKCS #1 v1.5 type-1 padding: the recovered
// bytes, or false. libcrypto's error queue is left empty either way.
bool public_decrypt(EVP_PKEY* key, const unsigned char* block, size_t length, std::vector<unsigned char>& out)
{
    owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // The buffer takes the key's size in bytes, for example 256 for a 2048-bit modulus. A negative
    // size becomes 0, which makes ok false.
    size_t out_length = static_cast<size_t>(std::max(EVP_PKEY_get_size(key), 0));
    out.assign(out_length, 0);
    // The steps run in order and stop at the first failure. On success out_length is cut down to
    // the number of bytes actually recovered.
    bool ok = ctx && out_length > 0 && EVP_PKEY_verify_recover_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
              EVP_PKEY_verify_recover(ctx.get(), out.data(), &out_length, block, length) > 0;
    // Cleared on success too, so a failed try with the built-in key leaves no stale error behind
    // when the test key is tried.
    ERR_clear_error();
    out.resize(ok ? out_length : 0);
    return ok;
}

// True only when the signature recovers to exactly 79 bytes: a 15-byte header of either form, then
// the same 64 bytes as digest.
bool signature_matches(EVP_PKEY* key, const unsigned char* signature, uint32_t length, const std::string& digest)
{
    std::vector<unsigned char> recovered;
    if (!public_decrypt(key, signature, length, recovered))
        return false;
    const size_t header = sizeof(DIGEST_INFO_HEADER);
    if (recovered.size() != header + SHA512_SIZE || digest.size() != SHA512_SIZE)
        return false;
    // CRYPTO_memcmp takes the same time whatever byte differs, and a match with either header form
    // is accepted.
    bool header_ok = CRYPTO_memcmp(recovered.data(), DIGEST_INFO_HEADER, header) == 0 ||
                     CRYPTO_memcmp(recovered.data(), DIGEST_INFO_HEADER_SHORT, header) == 0;
    return header_ok && CRYPTO_memcmp(recovered.data() + header, digest.data(), SHA512_SIZE) == 0;
}

// The key named by use_test_key; err as decrypt_buf reports it.
bool load_test_key(const std::string& file_name, rsa_key& key, std::string& err)
{
    qor_unzip zip;
    if (!zip.open(file_name))
    {
        err = file_name + " cannot be opened.";
        return false;
    }
    qor_buf n, e;
    // A missing member and an unusable key both give "is corrupt". Only a zip that cannot be
    // opened gets its own message.
    if (!zip.read_file("rsa_n.bin", n) || !zip.read_file("rsa_e.bin", e))
    {
        err = file_name + " is corrupt.";
        return false;
    }
    key = make_pub_key(n.data_const(), n.size(), e.data_const(), e.size());
    if (!key)
    {
        err = file_name + " is corrupt.";
        return false;
    }
    return true;
}
} // namespace

void rsa_key_deleter::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

rsa_key make_pub_key()
{
    return make_pub_key(rsa_n, RSA_N_SIZE, rsa_e, RSA_E_SIZE);
}

rsa_key make_pub_key(const unsigned char* n, size_t n_length, const unsigned char* e, size_t e_length)
{
    // The lengths are checked before the int casts that BN_bin2bn needs. An empty modulus or
    // exponent gives a null key.
    if (n_length == 0 || e_length == 0 || n_length > INT32_MAX || e_length > INT32_MAX)
        return nullptr;
    owned<BIGNUM> bn_n(BN_bin2bn(n, static_cast<int>(n_length), nullptr));
    owned<BIGNUM> bn_e(BN_bin2bn(e, static_cast<int>(e_length), nullptr));
    owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
        return nullptr;
    // The builder refers to bn_n and bn_e until this conversion, which runs while both are still
    // in scope.
    owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // key stays null on any failure, so the caller receives an empty rsa_key rather than a partly
    // built one.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        key = nullptr;
    ERR_clear_error();
    return rsa_key(key);
}

bool use_test_key(const std::string& file_name)
{
    // Only stores the name and always returns true. The zip is opened and checked later, by
    // decrypt_buf.
    g_strTestKeyFileName = file_name;
    return true;
}

bool decrypt_key(EVP_PKEY* key, const unsigned char* block, uint32_t length, unsigned char out16[CONTENT_KEY_SIZE])
{
    std::vector<unsigned char> recovered;
    // Padding that checks out but yields any length other than 16 bytes is still refused.
    if (!key || !public_decrypt(key, block, length, recovered) || recovered.size() != CONTENT_KEY_SIZE)
        return false;
    memcpy(out16, recovered.data(), CONTENT_KEY_SIZE);
    return true;
}

void decrypt_data(const unsigned char key16[CONTENT_KEY_SIZE], unsigned char* out, const unsigned char* in,
                  uint32_t length)
{
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(CONTENT_KEY_SIZE), key16);
    unsigned char iv[8] = {0};
    int feedback_pos = 0;
    // The zero vector and feedback position 0 restart the cipher on each call, so a payload must
    // be deciphered in one call. out gets exactly length bytes.
    BF_cfb64_encrypt(in, out, length, &schedule, iv, &feedback_pos, BF_DECRYPT);
    OPENSSL_cleanse(&schedule, sizeof schedule);
}

uint64_t max_package_payload(uint32_t max_content)
{
    return STREAM_OFFSET + compressBound(max_content);
}

uint64_t max_package_file(uint32_t max_content)
{
    // The zip around the members: local and central headers with the member
    // names, and a stored (incompressible) member's few bytes per 64 KiB.
    const uint64_t payload = max_package_payload(max_content);
    // For example, a 1 MiB payload adds 1 KiB of per-member overhead, then room for two 64 KiB
    // blocks and 64 KiB of headers.
    return payload + payload / 1024 + 2 * uint64_t(MAX_PACKAGE_BLOCK) + 64 * 1024;
}

std::string package_too_large_message(uint32_t max_content)
{
    return "Package content is larger than " + numstr::ToUnitStr(max_content) + ".";
}

std::string signature_digest_info(const std::string& sha512_digest)
{
    // Always builds the long header. signature_matches also accepts the short form.
    return std::string(reinterpret_cast<const char*>(DIGEST_INFO_HEADER), sizeof DIGEST_INFO_HEADER) + sha512_digest;
}

bool decrypt_buf(const unsigned char* key_block, uint32_t key_length, const unsigned char* payload,
                 uint32_t payload_length, const unsigned char* signature, uint32_t signature_length, qor_buf& out,
                 std::string& err, uint32_t max_content)
{
    rsa_key builtin = make_pub_key();
    rsa_key test;
    // If a test key is set but cannot be loaded, the call fails with that reason even when the
    // built-in key would open the package.
    if (!g_strTestKeyFileName.empty() && !load_test_key(g_strTestKeyFileName, test, err))
        return false;

    unsigned char content_key[CONTENT_KEY_SIZE] = {0};
    EVP_PKEY* package_key = nullptr;
    // The built-in key is tried first. Whichever key opens the key block is the only one the
    // signature is later checked against.
    if (decrypt_key(builtin.get(), key_block, key_length, content_key))
        package_key = builtin.get();
    else if (test && decrypt_key(test.get(), key_block, key_length, content_key))
        package_key = test.get();
    if (!package_key)
    {
        err = "Key decryption failed.";
        return false;
    }

    // Checked before any allocation, so an oversized payload is neither copied nor deciphered.
    if (payload_length > max_package_payload(max_content))
    {
        OPENSSL_cleanse(content_key, sizeof content_key);
        err = package_too_large_message(max_content);
        return false;
    }
    // At least one byte is allocated, so an empty payload still gets a buffer, which the version
    // check below then refuses.
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[std::max<uint32_t>(payload_length, 1)]);
    if (!plain)
    {
        OPENSSL_cleanse(content_key, sizeof content_key);
        err = "Memory allocation failed.";
        return false;
    }
    decrypt_data(content_key, plain.get(), payload, payload_length);
    // The content key is wiped as soon as it has been used. Each earlier return wipes it as well.
    OPENSSL_cleanse(content_key, sizeof content_key);

    if (payload_length <= VERSION_OFFSET || plain[VERSION_OFFSET] != FORMAT_VERSION)
    {
        err = "Version header mismatch.";
        return false;
    }
    // Payloads of 1 to 4 bytes pass the version check but have no complete length field.
    if (payload_length < STREAM_OFFSET)
    {
        err = "Decompression failed.";
        return false;
    }
    uint32_t declared = qorm::bige2uint32(plain.get() + LENGTH_OFFSET);
    if (declared > max_content)
    {
        err = package_too_large_message(max_content);
        return false;
    }
    uint64_t stream_length = payload_length - STREAM_OFFSET;
    // The declared length is only a sizing hint. For example, with a 1000-byte payload and 5000
    // declared, the stream is 995 bytes and capacity = min(5000, 995 × 1032) = 5000. With 0
    // declared, the capacity is the payload size.
    uint64_t capacity = std::min<uint64_t>(std::max(declared, payload_length), stream_length * MAX_INFLATE_RATIO);
    // Content that would run past the cap stops inflating at it.
    const bool capped = capacity >= max_content;
    // Trimmed to max_content and kept at least 1. When declared equals max_content and the ratio
    // bound allows it, capped is true.
    capacity = std::max<uint64_t>(std::min<uint64_t>(capacity, max_content), 1);
    std::unique_ptr<unsigned char[]> content(new (std::nothrow) unsigned char[capacity]);
    if (!content)
    {
        err = "Memory Allocation failed.";
        return false;
    }
    uLongf produced = static_cast<uLongf>(capacity);
    const int inflated =
        uncompress(content.get(), &produced, plain.get() + STREAM_OFFSET, static_cast<uLong>(stream_length));
    if (inflated != Z_OK)
    {
        // A full buffer at the cap means the content would exceed max_content. Any other failure,
        // including overrunning a capacity below the cap, reads as corrupt.
        err = inflated == Z_BUF_ERROR && capped && produced == capacity ? package_too_large_message(max_content)
                                                                        : "Decompression failed.";
        return false;
    }

    // The digest covers only the produced bytes, not the declared length or the buffer's spare
    // room.
    std::string digest = qor_digest::of(qor_digest::SHA512, content.get(), produced);
    if (!signature_matches(package_key, signature, signature_length, digest))
    {
        err = "Signature verification failed.";
        return false;
    }
    // qor_buf::copy allocates with plain new, which reports failure by throwing std::bad_alloc.
    try
    {
        out.copy(content.get(), static_cast<uint32_t>(produced));
    }
    catch (const std::bad_alloc&)
    {
        err = "Memory Allocation failed.";
        return false;
    }
    return true;
}

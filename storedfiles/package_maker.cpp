/*
 * Produces everything a signed package needs. It makes an RSA key pair with the widths compiled
 * into the loader and builds a payload of version byte, length and zlib stream, enciphered with
 * Blowfish under a random per-package key. That key is sealed with the RSA private key, as is a
 * SHA-512 digest of the plain content. make_package ties these together in that order, and
 * write_package stores the three results as members of one zip. libcrypto objects are held in
 * owned pointers so every early return frees them, and secret buffers are wiped with
 * OPENSSL_cleanse once used.
 */
#define OPENSSL_SUPPRESS_DEPRECATED // Blowfish block functions, see signed_package.cpp

#include "storedfiles/package_maker.h"

#include "storedfiles/public_key.h"
#include "support/qor_digest.h"

#include <minizip/zip.h>
#include <openssl/bio.h>
#include <openssl/blowfish.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// These must agree with public_key.h, or public_key_source refuses the key: 1024 bits is the 128
// bytes of RSA_N_SIZE, and 17 fits in the single byte of RSA_E_SIZE.
const int KEY_BITS = 1024;
const unsigned long PUBLIC_EXPONENT = 17;

struct openssl_deleter
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    // BN_clear_free zeroes the number before freeing it.
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
template <typename T> using owned = std::unique_ptr<T, openssl_deleter>;

// libcrypto's first queued error, for messages; empties the queue.
std::string crypto_error(const std::string& what)
{
    // Only the first queued code is reported; clearing the rest keeps later calls from picking up
    // errors left over from this failure.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + " (" + text + ")";
}

std::string bn_bytes(const BIGNUM* bn)
{
    // A zero value has no bytes, so the result is empty and nothing is written.
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    if (!out.empty())
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&out[0]));
    return out;
}

bool write_all(int fd, const char* data, size_t length)
{
    while (length > 0)
    {
        ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that puts zero bytes counts as failure, so the loop cannot spin forever.
        if (put <= 0)
            return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}
} // namespace

rsa_key make_key_pair(std::string& err)
{
    owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    owned<BIGNUM> e(BN_new());
    EVP_PKEY* key = nullptr;
    // The set1 call does not take ownership of the exponent, so e is freed by its owner on every
    // path.
    if (!ctx || !e || !BN_set_word(e.get(), PUBLIC_EXPONENT) || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), KEY_BITS) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0)
    {
        err = crypto_error("Key generation failed.");
        return nullptr;
    }
    return rsa_key(key);
}

bool save_private_key(EVP_PKEY* key, const std::string& path, std::string& err)
{
    owned<BIO> mem(BIO_new(BIO_s_mem()));
    // With no cipher and no passphrase the key is written in clear, which is why the file is
    // created with mode 0600.
    if (!mem || !PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    {
        err = crypto_error("Cannot encode the private key.");
        return false;
    }
    char* pem = nullptr;
    long pem_length = BIO_get_mem_data(mem.get(), &pem);
    // O_EXCL makes creation fail when the path exists, so an existing key is never truncated.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        err = errno == EEXIST ? path + " already exists; a private key is never overwritten."
                              : "Cannot create " + path + ": " + strerror(errno);
        return false;
    }
    // The fsync before close means a reported success has reached the disk. close runs even after
    // a failed write, and either failure fails the save.
    bool ok = write_all(fd, pem, static_cast<size_t>(pem_length)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // The PEM text still sits in the memory BIO and is wiped before the BIO is freed.
    OPENSSL_cleanse(pem, static_cast<size_t>(pem_length));
    if (!ok)
    {
        // A partly written key file is removed.
        unlink(path.c_str());
        err = "Cannot write " + path;
    }
    return ok;
}

rsa_key load_private_key(const std::string& path, std::string& err)
{
    owned<BIO> file(BIO_new_file(path.c_str(), "r"));
    if (!file)
    {
        err = crypto_error("Cannot open " + path);
        return nullptr;
    }
    rsa_key key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    // A readable key of another type is refused, since every step here assumes RSA.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA"))
    {
        err = crypto_error(path + " holds no RSA private key.");
        return nullptr;
    }
    return key;
}

bool public_key_parts(EVP_PKEY* key, std::string& n, std::string& e, std::string& err)
{
    BIGNUM* bn_n = nullptr;
    BIGNUM* bn_e = nullptr;
    // Each successful call allocates a new BIGNUM. If fetching the modulus fails, the exponent is
    // never fetched and stays null, which BN_free accepts.
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &bn_n) &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &bn_e);
    if (ok)
    {
        n = bn_bytes(bn_n);
        e = bn_bytes(bn_e);
    }
    else
    {
        err = crypto_error("The key has no RSA modulus and exponent.");
    }
    BN_free(bn_n);
    BN_free(bn_e);
    return ok;
}

bool public_key_source(const std::string& n, const std::string& e, std::string& source, std::string& err)
{
    if (n.size() != RSA_N_SIZE || e.size() != RSA_E_SIZE)
    {
        err = "The loader's built-in key needs a " + std::to_string(RSA_N_SIZE * 8) + "-bit modulus and a " +
              std::to_string(RSA_E_SIZE) + "-byte exponent.";
        return false;
    }
    // Formats bytes as C initializers, twelve per indented line; the 128-byte modulus becomes ten
    // full lines and one of eight. The trailing comma after the last value is allowed in C++.
    auto bytes = [](const std::string& data)
    {
        std::string out;
        char hex[8];
        for (size_t i = 0; i < data.size(); ++i)
        {
            out += i % 12 == 0 ? "\n    " : " ";
            snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned char>(data[i]));
            out += hex;
        }
        return out + "\n";
    };
    source = "// Public half of an update server's signing key, written by \"ombrix-pack keygen\".\n"
             "#include \"storedfiles/public_key.h\"\n\n"
             "const unsigned char rsa_n[RSA_N_SIZE] = {" +
             bytes(n) + "};\nconst unsigned char rsa_e[RSA_E_SIZE] = {" + bytes(e) + "};\n";
    return true;
}

bool private_encrypt(EVP_PKEY* key, const std::string& data, std::string& block, std::string& err)
{
    // Signing without a digest type is libcrypto's raw private-key
    // encryption with type-1 padding.
    owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t length = 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
    // The first sign call, with no output buffer, only reports the largest block size; the second
    // writes the block and sets length to what was used. With a 1024-bit key and this padding the
    // input may be at most 117 bytes.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, in, data.size()) <= 0)
    {
        err = crypto_error("RSA private-key encryption failed.");
        return false;
    }
    block.assign(length, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&block[0]), &length, in, data.size()) <= 0)
    {
        err = crypto_error("RSA private-key encryption failed.");
        return false;
    }
    block.resize(length);
    return true;
}

std::string encrypt_data(const unsigned char key16[CONTENT_KEY_SIZE], const std::string& plain)
{
    // CFB is a stream mode, so the output is exactly as long as the input and needs no padding.
    std::string out(plain.size(), '\0');
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(CONTENT_KEY_SIZE), key16);
    // The vector starts at zero and feedback_pos at 0; deciphering has to start from the same
    // state.
    unsigned char iv[8] = {0};
    int feedback_pos = 0;
    BF_cfb64_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(&out[0]),
                     static_cast<long>(plain.size()), &schedule, iv, &feedback_pos, BF_ENCRYPT);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return out;
}

bool make_payload(const std::string& content, std::string& payload, std::string& err, unsigned char version)
{
    // The length field is four bytes, and this check also keeps the size within the uLong casts
    // below.
    if (content.size() > UINT32_MAX)
    {
        err = "The content is larger than 4 GiB.";
        return false;
    }
    // compressBound gives the worst-case stream size. compress2 then lowers stream_length to the
    // bytes actually written, and the payload is cut to match.
    uLongf stream_length = compressBound(static_cast<uLong>(content.size()));
    payload.assign(5 + stream_length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&payload[5]), &stream_length, reinterpret_cast<const Bytef*>(content.data()),
                  static_cast<uLong>(content.size()), Z_BEST_COMPRESSION) != Z_OK)
    {
        err = "Compression failed.";
        return false;
    }
    payload.resize(5 + stream_length);
    uint32_t length = static_cast<uint32_t>(content.size());
    payload[0] = static_cast<char>(version);
    // Big-endian: a content length of 0x00012345 gives the bytes 00 01 23 45 after the version
    // byte.
    for (int i = 0; i < 4; ++i)
        payload[1 + i] = static_cast<char>(length >> (24 - 8 * i));
    return true;
}

bool make_package(EVP_PKEY* key, const std::string& content, package_members& out, std::string& err)
{
    unsigned char content_key[CONTENT_KEY_SIZE];
    std::string payload;
    if (RAND_bytes(content_key, sizeof content_key) != 1)
    {
        err = crypto_error("No random content key.");
        return false;
    }
    std::string key_text(reinterpret_cast<const char*>(content_key), sizeof content_key);
    // The content key is sealed first, and a failure there skips compression; err holds whichever
    // step failed. Members already set in out stay set on failure.
    bool ok = private_encrypt(key, key_text, out.key, err) && make_payload(content, payload, err);
    if (ok)
        out.bf = encrypt_data(content_key, payload);
    // Both copies of the content key are wiped whether or not the steps succeeded.
    OPENSSL_cleanse(content_key, sizeof content_key);
    OPENSSL_cleanse(&key_text[0], key_text.size());
    // The signature covers the digest of the plain content, not of the payload or the enciphered
    // bytes.
    return ok && private_encrypt(key, signature_digest_info(qor_digest::of(qor_digest::SHA512, content)), out.sig, err);
}

bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
               std::string& err)
{
    // Written beside the target and renamed over it, so a server never hands
    // out half an archive.
    std::string temp = path + ".part";
    zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
    {
        err = "Cannot create " + temp;
        return false;
    }
    bool ok = true;
    for (const auto& member : members)
    {
        zip_fileinfo info;
        memset(&info, 0, sizeof info);
        // A fixed date of 1 January 1980 (tm_mon stays 0) gives every entry the same timestamp on
        // every run.
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
        // Members above 4 GiB are refused because zipWriteInFileInZip takes an unsigned length.
        ok = member.second.size() <= UINT32_MAX &&
             zipOpenNewFileInZip64(zip, member.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok =
            ok && zipWriteInFileInZip(zip, member.second.data(), static_cast<unsigned>(member.second.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // The archive is closed even after a failed member so its handle is released; ok stays false
    // in that case.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    // rename replaces an existing file at path only after the whole archive has been written.
    if (ok && rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
    {
        unlink(temp.c_str());
        err = "Cannot write " + path;
    }
    return ok;
}

bool write_package(const std::string& path, const std::string& base_name, const package_members& members,
                   std::string& err)
{
    // The members go in the order key, bf, sig, each named after base_name.
    return write_zip(
        path, {{base_name + ".key", members.key}, {base_name + ".bf", members.bf}, {base_name + ".sig", members.sig}},
        err);
}

/*
 * Wraps a libcrypto digest context for one chosen kind. The constructor allocates the context and
 * calls begin. update feeds bytes, and end returns the raw digest. of combines all three for a
 * single buffer. algorithm supplies the fetched method for each begin call and for digest_size,
 * and aborts the process when it is missing.
 */
#include "support/qor_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// Fetched once: an explicit fetch avoids libcrypto's per-init algorithm
// look-up, which shows when a torrent hashes thousands of pieces.
const EVP_MD* algorithm(qor_digest::kind k)
{
    // Function-local statics are fetched on the first call only, and C++ makes that first
    // initialisation thread-safe. They are kept for the life of the process.
    static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    // Any kind other than MD5 or SHA1 selects SHA-512.
    const EVP_MD* md = k == qor_digest::MD5 ? md5 : k == qor_digest::SHA1 ? sha1 : sha512;
    if (!md)
    {
        // Without its digests the program cannot verify anything it fetches.
        fprintf(stderr, "libcrypto has no digest for kind %d\n", static_cast<int>(k));
        abort();
    }
    return md;
}
}  // namespace

struct qor_digest::impl
{
    kind k;
    EVP_MD_CTX* ctx;
};

qor_digest::qor_digest(kind k) : m_impl(new impl{k, EVP_MD_CTX_new()})
{
    if (!m_impl->ctx)
        abort();
    // The constructor begins the digest, so a new object can take update calls right away.
    begin();
}

qor_digest::~qor_digest()
{
    EVP_MD_CTX_free(m_impl->ctx);
}

void qor_digest::begin()
{
    EVP_DigestInit_ex2(m_impl->ctx, algorithm(m_impl->k), nullptr);
}

void qor_digest::update(const void* data, size_t length)
{
    // A zero length skips the call, so a null pointer with length 0 is never passed on.
    if (length)
        EVP_DigestUpdate(m_impl->ctx, data, length);
}

std::string qor_digest::end()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // After finalising, the context needs begin again before it can take more updates.
    EVP_DigestFinal_ex(m_impl->ctx, out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

size_t qor_digest::digest_size() const
{
    return static_cast<size_t>(EVP_MD_get_size(algorithm(m_impl->k)));
}

std::string qor_digest::of(kind k, const void* data, size_t length)
{
    qor_digest d(k);
    d.update(data, length);
    return d.end();
}

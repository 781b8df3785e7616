// Signed packages: the steering files that the loader downloads arrive as a
// zip of three members, B.key (a 16-byte content key enciphered with the
// publisher's RSA private key), B.bf (version byte, big-endian length and the
// zlib-compressed content, enciphered with Blowfish-CFB64 under the content
// key) and B.sig (an RSA signature over the content's SHA-512 digest). This
// component checks the three members and returns the plain content.
#pragma once

#include "build_settings.h"
#include "support/qor_buf.h"

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

struct rsa_key_deleter
{
    void operator()(EVP_PKEY* key) const;
};
// An RSA key (public, or a key pair) held by libcrypto; null when it could
// not be built.
using rsa_key = std::unique_ptr<EVP_PKEY, rsa_key_deleter>;

const size_t CONTENT_KEY_SIZE = 16;
const size_t SHA512_SIZE = 64;

// Steering files are small. A package whose content is declared larger than
// this, or inflates past it, is refused before anything more is inflated:
// the signature can only be checked over the whole content, so without a cap
// a forged package (a key block replayed from a published one, a zlib bomb,
// any signature) would cost gigabytes at every start.
const uint32_t MAX_PACKAGE_CONTENT = OMBRIX_MAX_PACKAGE_CONTENT;
// The largest key or signature block: one RSA block of any practical key.
const uint32_t MAX_PACKAGE_BLOCK = 64 * 1024;
// The largest ".bf" member that can carry max_content (its compressed form
// and the five header bytes), and the largest package file holding such a
// member and two blocks; a download announcing more is refused.
uint64_t max_package_payload(uint32_t max_content = MAX_PACKAGE_CONTENT);
uint64_t max_package_file(uint32_t max_content = MAX_PACKAGE_CONTENT);

// The key compiled into the loader (rsa_n / rsa_e, see public_key.h).
rsa_key make_pub_key();
// A public key from big-endian modulus and exponent bytes.
rsa_key make_pub_key(const unsigned char* n, size_t n_length, const unsigned char* e, size_t e_length);

// Remembers a zip holding "rsa_n.bin" and "rsa_e.bin", tried for every later
// package whose key block the built-in key does not open. An empty name
// forgets it.
bool use_test_key(const std::string& file_name);

// RSA public decryption with PKCS #1 v1.5 type-1 padding; true when it yields
// exactly CONTENT_KEY_SIZE bytes.
bool decrypt_key(EVP_PKEY* key, const unsigned char* block, uint32_t length, unsigned char out16[CONTENT_KEY_SIZE]);
// Blowfish in 64-bit cipher feedback with a zero vector, deciphering.
void decrypt_data(const unsigned char key16[CONTENT_KEY_SIZE], unsigned char* out, const unsigned char* in,
                  uint32_t length);

// The bytes a package's signature block must recover to: a DigestInfo that
// names SHA-1 yet holds the 64-byte SHA-512 digest, with the DER lengths that
// match its contents.
std::string signature_digest_info(const std::string& sha512_digest);

// Checks a package's three members and deciphers its content. On failure
// err holds the reason and out must not be used. Content over max_content
// is refused without being inflated past it.
bool decrypt_buf(const unsigned char* key_block, uint32_t key_length, const unsigned char* payload,
                 uint32_t payload_length, const unsigned char* signature, uint32_t signature_length, qor_buf& out,
                 std::string& err, uint32_t max_content = MAX_PACKAGE_CONTENT);
// The refusal of content over max_content.
std::string package_too_large_message(uint32_t max_content);

// The publisher's side of signed packages: key pairs, and packages that
// decrypt_buf accepts. Used by the ombrix-pack tool and by tests; the loader
// itself never signs anything.
#pragma once

#include "storedfiles/signed_package.h"

#include <string>
#include <utility>
#include <vector>

// A fresh 1024-bit RSA key pair with public exponent 17, the widths of the
// key compiled into the loader.
rsa_key make_key_pair(std::string& err);
// PEM (PKCS #8), created with mode 0600; an existing file is never replaced.
bool save_private_key(EVP_PKEY* key, const std::string& path, std::string& err);
rsa_key load_private_key(const std::string& path, std::string& err);
// Big-endian modulus and exponent bytes of any RSA key.
bool public_key_parts(EVP_PKEY* key, std::string& n, std::string& e, std::string& err);
// C++ source defining rsa_n and rsa_e for the build setting; false when the
// key does not have the compiled-in widths.
bool public_key_source(const std::string& n, const std::string& e, std::string& source, std::string& err);

// RSA private-key encryption with PKCS #1 v1.5 type-1 padding.
bool private_encrypt(EVP_PKEY* key, const std::string& data, std::string& block, std::string& err);
// Blowfish-CFB64 enciphering with a zero vector: the inverse of decrypt_data.
std::string encrypt_data(const unsigned char key16[CONTENT_KEY_SIZE], const std::string& plain);
// The plain payload: version byte, big-endian content length, zlib stream.
bool make_payload(const std::string& content, std::string& payload, std::string& err, unsigned char version = 1);

struct package_members
{
    std::string key; // B.key
    std::string bf;  // B.bf
    std::string sig; // B.sig
};
// A package for content, with a random content key.
bool make_package(EVP_PKEY* key, const std::string& content, package_members& out, std::string& err);

// Writes a zip archive holding the named members (deflated), replacing path.
bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
               std::string& err);
// The .pk3 for a carried file named base_name: base_name + ".key", ".bf" and
// ".sig".
bool write_package(const std::string& path, const std::string& base_name, const package_members& members,
                   std::string& err);

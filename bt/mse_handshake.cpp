/*
 * Runs the encrypted handshake as a byte-driven state machine: feed appends received bytes to
 * m_in, and step calls dial_step or answer_step until one returns false, which means it waits for
 * more bytes, has failed or is done. Each side first reads the other's 96-byte Diffie-Hellman key,
 * then searches for a synchronisation marker after it, then reads RC4-encrypted fields through
 * read(), which advances m_pos and the incoming key stream together. Ciphers come from
 * derive_ciphers once the secret and the info hash are both known. finish moves whatever follows
 * the handshake into m_payload.
 */
#include "bt/mse_handshake.h"

#include "bt/peer_wire.h"
#include "support/qor_digest.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>

namespace
{
// 96 bytes is the 768-bit prime's size; public keys and the shared secret are always padded to
// this length.
constexpr size_t KEY_BYTES = 96;
constexpr size_t HASH_BYTES = 20;
constexpr size_t VC_BYTES = 8;
// Both key streams drop this many bytes before first use, so both sides' streams stay aligned only
// if each side discards the same count.
constexpr size_t RC4_DISCARD = 1024;
// The private exponent: 160 bits, as every client uses.
constexpr int PRIVATE_BITS = 160;
const char* const PRIME_HEX =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E"
    "3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A36210000"
    "000000090563";
// A length byte of 19 and the protocol name; without the terminating NUL it is 20 bytes, the
// prefix starts_encrypted_handshake compares.
const char PLAIN_HEADER[] = "\x13"
                            "BitTorrent protocol";

// RC4 from the legacy provider, fetched once into a library context of our
// own. Kept for the life of the process (reachable, so not a leak).
struct rc4_source
{
    EVP_CIPHER* cipher = nullptr;
    std::string error;
    rc4_source()
    {
        // The legacy provider goes into this context only, leaving the default context untouched;
        // when it cannot be loaded, cipher stays null and error holds the message rc4_available
        // reports.
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx && OSSL_PROVIDER_load(ctx, "legacy"))
            cipher = EVP_CIPHER_fetch(ctx, "RC4", nullptr);
        if (!cipher)
            error = "RC4 is not available: OpenSSL's legacy provider (ossl-modules/legacy.so) could not be loaded, "
                    "so encrypted connections cannot be made";
    }
};

const rc4_source& rc4()
{
    // A function-local static is built once, on first use, even when several threads reach it
    // together.
    static const rc4_source source;
    return source;
}

std::string hash_of(const char* tag, const std::string& a, const std::string& b = std::string())
{
    // The SHA1 digest of the tag followed by a and b, as one string of 20 raw bytes.
    return qor_digest::of(qor_digest::SHA1, tag + a + b);
}

std::string random_bytes(size_t n)
{
    std::string bytes(n, '\0');
    if (n > 0)
        RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(n));
    return bytes;
}

std::string random_pad()
{
    unsigned char b[2] = {0, 0};
    RAND_bytes(b, 2);
    // A length from 0 to MAX_PAD taken from two random bytes: 0x02 and 0x05 give 517, and 517 %
    // 513 leaves 4 bytes of padding.
    return random_bytes(((b[0] << 8) | b[1]) % (mse_handshake::MAX_PAD + 1));
}

std::string be16(uint32_t v)
{
    // Big-endian: 300 gives the bytes 0x01 and 0x2C; read16 turns them back into 300.
    return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

uint32_t read16(const std::string& s, size_t at)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8) | static_cast<uint8_t>(s[at + 1]);
}

// The result keeps a's length; bytes of b past that length are ignored.
std::string xor_of(const std::string& a, const std::string& b)
{
    std::string r = a;
    for (size_t i = 0; i < r.size() && i < b.size(); ++i)
        r[i] = static_cast<char>(r[i] ^ b[i]);
    return r;
}
} // namespace

uint32_t crypto_methods_for(encryption_policy policy)
{
    // Requiring encryption offers and accepts RC4 only; the other two policies offer and accept
    // both methods.
    return policy == ENCRYPTION_REQUIRE ? CRYPTO_RC4 : CRYPTO_RC4 | CRYPTO_PLAINTEXT;
}

bool starts_encrypted_handshake(const char* data, size_t n)
{
    const size_t header = sizeof PLAIN_HEADER - 1;
    // With fewer than 20 bytes only those are compared, so zero bytes compare equal and give
    // false, since the plain header could still follow.
    return memcmp(data, PLAIN_HEADER, n < header ? n : header) != 0;
}

bool rc4_available(std::string& err)
{
    if (rc4().cipher)
        return true;
    err = rc4().error;
    return false;
}

// ---- rc4_stream ----

struct rc4_stream::impl
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~impl() { EVP_CIPHER_CTX_free(ctx); }
};

rc4_stream::rc4_stream() : m_impl(std::make_unique<impl>())
{
}
rc4_stream::~rc4_stream() = default;

bool rc4_stream::init(const std::string& key, size_t discard, std::string& err)
{
    if (!rc4_available(err))
        return false;
    const unsigned key_len = static_cast<unsigned>(key.size());
    // The cipher is set first, then the key length is set to the key's size (20-byte digests
    // here), and only then the key, since the key length must be known before the key is taken.
    if (!m_impl->ctx || !EVP_EncryptInit_ex2(m_impl->ctx, rc4().cipher, nullptr, nullptr, nullptr) ||
        !EVP_CIPHER_CTX_set_key_length(m_impl->ctx, static_cast<int>(key_len)) ||
        !EVP_EncryptInit_ex2(m_impl->ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                             nullptr))
    {
        err = "RC4 could not be set up";
        return false;
    }
    std::string waste(discard, '\0');
    // Encrypting zeros advances the key stream by discard bytes, and the output is dropped.
    apply(waste);
    return true;
}

void rc4_stream::apply(void* data, size_t n)
{
    auto* p = static_cast<unsigned char*>(data);
    while (n > 0)
    {
        // EVP_EncryptUpdate takes an int length, so the data goes in slices of at most 1 GiB: 3
        // GiB takes three calls.
        const int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
        int done = 0;
        EVP_EncryptUpdate(m_impl->ctx, p, &done, p, chunk);
        p += chunk;
        n -= static_cast<size_t>(chunk);
    }
}

void rc4_stream::apply(std::string& bytes, size_t from)
{
    if (from < bytes.size())
        apply(&bytes[from], bytes.size() - from);
}

// ---- Diffie-Hellman ----

struct mse_handshake::dh
{
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* prime = nullptr;
    BIGNUM* secret_exp = BN_new();
    std::string public_key; // 96 bytes, big-endian
    dh()
    {
        BN_hex2bn(&prime, PRIME_HEX);
        BIGNUM* generator = BN_new();
        BIGNUM* y = BN_new();
        BN_set_word(generator, 2);
        // A random exponent of PRIVATE_BITS bits; the public key is 2 raised to it modulo the
        // prime.
        BN_rand(secret_exp, PRIVATE_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(y, generator, secret_exp, prime, ctx);
        public_key.assign(KEY_BYTES, '\0');
        BN_bn2binpad(y, reinterpret_cast<unsigned char*>(&public_key[0]), KEY_BYTES);
        BN_free(generator);
        BN_free(y);
    }
    ~dh()
    {
        BN_free(prime);
        BN_clear_free(secret_exp);
        BN_CTX_free(ctx);
    }
    // The shared secret from the other side's key; false for a key that
    // would give a guessable secret (0, 1, p - 1 or beyond p).
    bool shared(const std::string& other, std::string& secret)
    {
        // Reads exactly KEY_BYTES from other, so the caller must pass at least 96 bytes.
        BIGNUM* y = BN_bin2bn(reinterpret_cast<const unsigned char*>(other.data()), KEY_BYTES, nullptr);
        BIGNUM* top = BN_dup(prime);
        BIGNUM* s = BN_new();
        // Only 1 < y < p - 1 is accepted; top holds p - 1 for that bound.
        bool ok = y && top && s && BN_sub_word(top, 1) && BN_cmp(y, BN_value_one()) > 0 && BN_cmp(y, top) < 0 &&
                  BN_mod_exp(s, y, secret_exp, prime, ctx);
        if (ok)
        {
            secret.assign(KEY_BYTES, '\0');
            BN_bn2binpad(s, reinterpret_cast<unsigned char*>(&secret[0]), KEY_BYTES);
        }
        BN_free(y);
        BN_free(top);
        BN_clear_free(s);
        return ok;
    }
};

// ---- the handshake ----

mse_handshake::mse_handshake(bool dialling) : m_dialling(dialling), m_dh(std::make_unique<dh>())
{
}
mse_handshake::~mse_handshake() = default;

std::unique_ptr<mse_handshake> mse_handshake::dial(const std::string& info_hash, const std::string& initial,
                                                   uint32_t provide)
{
    std::unique_ptr<mse_handshake> h(new mse_handshake(true));
    h->m_skey = info_hash;
    h->m_initial = initial;
    h->m_provide = provide;
    return h;
}

std::unique_ptr<mse_handshake> mse_handshake::answer(uint32_t allowed)
{
    std::unique_ptr<mse_handshake> h(new mse_handshake(false));
    h->m_provide = allowed;
    return h;
}

std::string mse_handshake::start()
{
    return m_dh->public_key + random_pad();
}

std::unique_ptr<peer_cipher> mse_handshake::take_cipher()
{
    // Plain connections get no cipher; otherwise the cipher moves out, so a second call returns
    // null.
    if (m_method != CRYPTO_RC4)
        return nullptr;
    return std::move(m_cipher);
}

bool mse_handshake::fail(const std::string& reason)
{
    // Returns false so that a step can end with return fail(...), which also stops the loop in
    // step through m_state.
    m_state = FAILED;
    m_reason = "Encrypted handshake: " + reason;
    return false;
}

std::string mse_handshake::read(size_t n)
{
    std::string bytes = m_in.substr(m_pos, n);
    m_pos += n;
    // Decrypts with the incoming stream, so the caller must have checked need(n) and set up the
    // ciphers first.
    m_cipher->in.apply(bytes);
    return bytes;
}

bool mse_handshake::compute_secret()
{
    if (!m_dh->shared(m_in.substr(0, KEY_BYTES), m_secret))
        return fail("the peer's public key is unusable");
    // Reading resumes after the peer's key; the marker search also starts there.
    m_pos = KEY_BYTES;
    return true;
}

bool mse_handshake::derive_ciphers(bool dialling_side)
{
    const std::string key_a = hash_of("keyA", m_secret, m_skey);
    const std::string key_b = hash_of("keyB", m_secret, m_skey);
    m_cipher = std::make_unique<peer_cipher>();
    std::string err;
    // Each side encrypts with one key and decrypts with the other: the dialling side sends under
    // keyA, the answering side under keyB.
    if (!m_cipher->out.init(dialling_side ? key_a : key_b, RC4_DISCARD, err) ||
        !m_cipher->in.init(dialling_side ? key_b : key_a, RC4_DISCARD, err))
        return fail(err);
    return true;
}

// What is left after the handshake is the connection's own stream.
void mse_handshake::finish()
{
    std::string rest = m_in.substr(m_pos);
    // With the plaintext method only the handshake's fields were encrypted, so the bytes after it
    // stay as they came.
    if (m_method == CRYPTO_RC4)
        m_cipher->in.apply(rest);
    m_payload += rest;
    m_in.clear();
    m_pos = 0;
    m_state = DONE;
}

mse_handshake::state mse_handshake::feed(const char* data, size_t n, const std::vector<std::string>& skeys,
                                         std::string& out)
{
    // After DONE or FAILED, further bytes are not kept.
    if (m_state != RUNNING)
        return m_state;
    m_in.append(data, n);
    return step(skeys, out);
}

mse_handshake::state mse_handshake::step(const std::vector<std::string>& skeys, std::string& out)
{
    while (m_state == RUNNING && (m_dialling ? dial_step(out) : answer_step(skeys, out)))
    {
    }
    return m_state;
}

// The marker follows the other side's key and at most 512 bytes of padding:
// once that many bytes are in without it, it cannot come.
bool mse_handshake::find_marker(const std::string& marker, const char* whose)
{
    const size_t at = m_in.find(marker, KEY_BYTES);
    // The marker must begin within MAX_PAD bytes after the key; it fails once the buffer holds
    // key, full padding and marker length (96 + 512 + 8 = 616 bytes for the 8-byte marker) without
    // it, and until then waits.
    if (at == std::string::npos || at > KEY_BYTES + MAX_PAD)
    {
        if (m_in.size() >= KEY_BYTES + MAX_PAD + marker.size())
            return fail(std::string("no ") + whose + " marker within " + std::to_string(MAX_PAD + marker.size()) +
                        " bytes of its key");
        return false;
    }
    m_pos = at + marker.size();
    ++m_stage;
    return true;
}

// Stages of the dialling side: 0 the answer's key, 1 its marker, 2 the method
// and padding length, 3 the padding.
bool mse_handshake::dial_step(std::string& out)
{
    switch (m_stage)
    {
    case 0:
    {
        if (!need(KEY_BYTES) || !compute_secret() || !derive_ciphers(true))
            return false;
        // The fields go out in this order: verification constant of zeros, offered methods,
        // zero-length padding, then the length of the carried handshake and the handshake itself.
        std::string tail = std::string(VC_BYTES, '\0') + uint2bige32(m_provide) + be16(0) +
                           be16(static_cast<uint32_t>(m_initial.size())) + m_initial;
        m_cipher->out.apply(tail);
        out += hash_of("req1", m_secret) + xor_of(hash_of("req2", m_skey), hash_of("req3", m_secret)) + tail;
        // The answer's verification constant is 8 zero bytes encrypted with its first key stream
        // bytes; encrypting zeros with our incoming stream makes the marker and also advances that
        // stream past them, so the next read decrypts the fields after it.
        m_vc_marker.assign(VC_BYTES, '\0');
        m_cipher->in.apply(m_vc_marker);
        m_stage = 1;
        return true;
    }
    case 1:
        return find_marker(m_vc_marker, "answer");
    case 2:
    {
        if (!need(6))
            return false;
        const std::string fields = read(6);
        m_method = bige2uint32(reinterpret_cast<const uint8_t*>(fields.data()));
        m_pad_left = read16(fields, 4);
        // The choice must be exactly one method and one that was offered.
        if ((m_method != CRYPTO_RC4 && m_method != CRYPTO_PLAINTEXT) || (m_method & m_provide) == 0)
            return fail("the peer chose crypto method " + std::to_string(m_method) + ", which we did not offer");
        if (m_pad_left > MAX_PAD)
            return fail("padding of " + std::to_string(m_pad_left) + " bytes");
        m_stage = 3;
        return true;
    }
    default:
        if (!need(m_pad_left))
            return false;
        read(m_pad_left);
        finish();
        return false;
    }
}

// Stages of the answering side: 0 the caller's key, 1 its marker, 2 the
// torrent it asks for, 3 the method and padding length, 4 the padding and
// the initial payload's length, 5 the initial payload.
bool mse_handshake::answer_step(const std::vector<std::string>& skeys, std::string& out)
{
    switch (m_stage)
    {
    case 0:
        if (!need(KEY_BYTES) || !compute_secret())
            return false;
        out += m_dh->public_key + random_pad();
        m_stage = 1;
        return true;
    case 1:
        return find_marker(hash_of("req1", m_secret), "caller");
    case 2:
    {
        if (!need(HASH_BYTES))
            return false;
        // The caller sends the hash of req2 and its info hash, XORed with the hash of req3 and the
        // secret; undoing the XOR and comparing against each served info hash finds the torrent.
        // When more than one matches, the last match is kept.
        const std::string req2 = xor_of(m_in.substr(m_pos, HASH_BYTES), hash_of("req3", m_secret));
        m_pos += HASH_BYTES;
        for (const std::string& skey : skeys)
            if (hash_of("req2", skey) == req2)
                m_skey = skey;
        if (m_skey.empty())
            return fail("Unknown info hash");
        // Ciphers need the info hash, so they come only now; the next read decrypts from the first
        // byte after the hidden info hash.
        if (!derive_ciphers(false))
            return false;
        m_stage = 3;
        return true;
    }
    case 3:
    {
        if (!need(VC_BYTES + 6))
            return false;
        const std::string fields = read(VC_BYTES + 6);
        if (fields.compare(0, VC_BYTES, std::string(VC_BYTES, '\0')) != 0)
            return fail("bad verification constant");
        const uint32_t offered = bige2uint32(reinterpret_cast<const uint8_t*>(fields.data() + VC_BYTES));
        m_pad_left = read16(fields, VC_BYTES + 4);
        const uint32_t common = offered & m_provide;
        // RC4 wins when both sides allow it; otherwise plaintext, or 0 when nothing is shared.
        m_method = (common & CRYPTO_RC4) ? CRYPTO_RC4 : (common & CRYPTO_PLAINTEXT) ? CRYPTO_PLAINTEXT : 0;
        if (m_method == 0)
            return fail("no crypto method in common (offered " + std::to_string(offered) + ", accepted " +
                        std::to_string(m_provide) + ")");
        if (m_pad_left > MAX_PAD)
            return fail("padding of " + std::to_string(m_pad_left) + " bytes");
        m_stage = 4;
        return true;
    }
    case 4:
        if (!need(m_pad_left + 2))
            return false;
        read(m_pad_left);
        // After the padding, m_pad_left is reused to hold the length of the carried payload that
        // stage 5 reads.
        m_pad_left = read16(read(2), 0);
        m_stage = 5;
        return true;
    default:
    {
        if (!need(m_pad_left))
            return false;
        m_payload = read(m_pad_left);
        // The answer's fields: verification constant, chosen method, zero-length padding, all sent
        // encrypted even when the chosen method is plaintext.
        std::string reply = std::string(VC_BYTES, '\0') + uint2bige32(m_method) + be16(0);
        m_cipher->out.apply(reply);
        out += reply;
        finish();
        return false;
    }
    }
}

const char* crypto_method_name(uint32_t method)
{
    return method == CRYPTO_RC4 ? "RC4" : "plaintext";
}

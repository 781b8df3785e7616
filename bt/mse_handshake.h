// The encrypted handshake that many clients speak before the BitTorrent
// handshake, and the RC4 streams it sets up. A Diffie-Hellman exchange over
// a fixed 768-bit prime gives both sides a secret; the info hash proves which
// torrent the dialling side wants without sending it in the clear; then both
// sides agree on RC4 for the rest of the connection, or on plain bytes (the
// handshake then only hid the info hash).
//
// mse_handshake is a parser over bytes with no socket of its own: the caller
// feeds it what arrived and sends what it hands back, and it either finishes
// (with the payload that came after it, and the ciphers), or fails with a
// reason for the connection log. Padding is bounded at 512 bytes and each
// search for a synchronisation marker looks no further than the protocol
// allows, so a stranger that sends noise is refused as soon as the marker can
// no longer come.
//
// RC4 lives in OpenSSL 3's legacy provider, which is loaded here into a
// library context of its own (the process's default context is left as it
// is); where the provider is missing, rc4_available says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Which handshake a dialled connection begins with, and what callers may use.
enum encryption_policy
{
    ENCRYPTION_ALLOW = 0,   // plain first, encrypted when that fails; both taken
    ENCRYPTION_PREFER = 1,  // encrypted first, plain when that fails; both taken
    ENCRYPTION_REQUIRE = 2, // encrypted (RC4) only, both ways
};
// The methods we offer when dialling and accept when called.
uint32_t crypto_methods_for(encryption_policy policy);

// Crypto methods, as the handshake's bit fields carry them.
constexpr uint32_t CRYPTO_PLAINTEXT = 0x01;
constexpr uint32_t CRYPTO_RC4 = 0x02;

// "RC4" or "plaintext", for the connection log.
const char* crypto_method_name(uint32_t method);

// The first bytes of a connection that begins with the encrypted handshake
// (and not with "\x13BitTorrent protocol") are enough to tell: false while
// the bytes so far could still be a plain handshake.
bool starts_encrypted_handshake(const char* data, size_t n);

// False with err when RC4 cannot be had from libcrypto.
bool rc4_available(std::string& err);

// One direction of an RC4 stream.
class rc4_stream
{
public:
    rc4_stream();
    ~rc4_stream();
    rc4_stream(const rc4_stream&) = delete;
    rc4_stream& operator=(const rc4_stream&) = delete;

    // Sets the key and throws away the first `discard` bytes of key stream
    // (the handshake discards 1024). False with err when RC4 is missing.
    bool init(const std::string& key, size_t discard, std::string& err);
    // Encrypts or decrypts in place (the same operation for RC4).
    void apply(void* data, size_t n);
    void apply(std::string& bytes, size_t from = 0);

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// Both directions of an encrypted connection.
struct peer_cipher
{
    rc4_stream in;
    rc4_stream out;
};

class mse_handshake
{
public:
    enum state
    {
        RUNNING,
        DONE,
        FAILED
    };
    // The handshake reads at most this many bytes in one feed call's worth
    // before it must have found its way (the caller's receive size).
    static constexpr size_t MAX_PAD = 512;

    // The dialling side: asks for the torrent of info_hash, offers the
    // methods in `provide` and carries `initial` (our BitTorrent handshake)
    // inside the handshake. start() gives the first bytes to send.
    static std::unique_ptr<mse_handshake> dial(const std::string& info_hash, const std::string& initial,
                                               uint32_t provide);
    // The answering side: accepts the methods in `allowed`, choosing RC4
    // where both are offered and allowed.
    static std::unique_ptr<mse_handshake> answer(uint32_t allowed);
    ~mse_handshake();
    mse_handshake(const mse_handshake&) = delete;
    mse_handshake& operator=(const mse_handshake&) = delete;

    // The dialling side's first bytes (its public key and padding).
    std::string start();
    // Takes received bytes; appends bytes to send to `out`. skeys: the info
    // hashes the answering side serves (unused when dialling).
    state feed(const char* data, size_t n, const std::vector<std::string>& skeys, std::string& out);
    state get_state() const { return m_state; }
    const std::string& reason() const { return m_reason; }

    // Once DONE: the method agreed, the info hash the dialling side asked
    // for, the plain bytes that followed the handshake (on the answering
    // side they begin with what the dialling side carried inside it).
    uint32_t method() const { return m_method; }
    const std::string& info_hash() const { return m_skey; }
    std::string take_payload() { return std::move(m_payload); }
    // The connection's ciphers; null when the method is plain bytes.
    std::unique_ptr<peer_cipher> take_cipher();

private:
    struct dh;
    explicit mse_handshake(bool dialling);
    bool fail(const std::string& reason);
    bool need(size_t n) const { return m_in.size() - m_pos >= n; }
    // Decrypts n bytes at the read position and consumes them.
    std::string read(size_t n);
    bool compute_secret();
    bool find_marker(const std::string& marker, const char* whose);
    bool derive_ciphers(bool dialling_side);
    void finish();
    state step(const std::vector<std::string>& skeys, std::string& out);
    bool dial_step(std::string& out);
    bool answer_step(const std::vector<std::string>& skeys, std::string& out);

    bool m_dialling;
    int m_stage = 0;
    state m_state = RUNNING;
    std::string m_reason;
    std::unique_ptr<dh> m_dh;
    std::string m_secret; // 96 bytes
    std::string m_skey;
    std::string m_initial;
    uint32_t m_provide = 0;
    uint32_t m_method = 0;
    std::string m_in;
    size_t m_pos = 0;
    size_t m_pad_left = 0;
    std::string m_vc_marker; // dialling: the answer's encrypted VC
    std::string m_payload;
    std::unique_ptr<peer_cipher> m_cipher;
};

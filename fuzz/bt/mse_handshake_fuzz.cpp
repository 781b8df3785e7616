// The encrypted handshake against strangers. Raw noise never gets past the
// key exchange, so most inputs instead tamper with a real exchange: after
// the keys, the fuzzer's bytes are XORed into what one side sends the other
// (RC4 lets a flipped ciphertext bit flip the same plain bit, so padding
// lengths, methods and payload lengths all come out as the fuzzer chose),
// delivered in chunks it also picks. Whatever happens, a side ends DONE or
// FAILED with a reason, or keeps running only while the bytes could still
// be the protocol's; it never reads past what it was given.
#include "bt/mse_handshake.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const std::string HASH(20, 'h');
const std::vector<std::string> SERVED = {std::string(20, 'o'), HASH};

void check(const mse_handshake& h, size_t fed)
{
    if (h.get_state() == mse_handshake::FAILED && h.reason().empty())
        abort();
    // Key, padding and marker, then fields of at most 2 + 512 + 2 + 65535
    // bytes: a side still running past that was stalled.
    if (h.get_state() == mse_handshake::RUNNING && fed > 96 + 512 + 20 + 14 + 512 + 2 + 65535 + 6 + 512)
        abort();
}

void feed_chunks(mse_handshake& h, const std::string& bytes, uint8_t chunk, std::string& out)
{
    const size_t step = chunk == 0 ? bytes.size() + 1 : chunk;
    for (size_t at = 0; at < bytes.size() && h.get_state() == mse_handshake::RUNNING; at += step)
    {
        const std::string part = bytes.substr(at, step);
        h.feed(part.data(), part.size(), SERVED, out);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t chunk = data[1];
    const uint32_t methods = (data[2] & 3) == 0 ? CRYPTO_RC4 : data[2] & 3;
    const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);
    std::string out;
    if (mode == 0)
    {
        // Noise at the answering side.
        auto a = mse_handshake::answer(methods);
        feed_chunks(*a, bytes, chunk, out);
        check(*a, bytes.size());
        return 0;
    }
    auto d = mse_handshake::dial(HASH, std::string(68, 'i'), methods);
    auto a = mse_handshake::answer(CRYPTO_RC4 | CRYPTO_PLAINTEXT);
    std::string to_answer = d->start(), to_dial;
    a->feed(to_answer.data(), 96, SERVED, to_dial);
    std::string second;
    d->feed(to_dial.data(), to_dial.size(), SERVED, second);
    if (mode == 1)
    {
        // The dialler's fields, tampered with, at the answering side.
        std::string rest = to_answer.substr(96) + second;
        for (size_t i = 0; i < bytes.size() && i < rest.size(); ++i)
            rest[i] = static_cast<char>(rest[i] ^ bytes[i]);
        if (bytes.size() > rest.size())
            rest += bytes.substr(rest.size());
        feed_chunks(*a, rest, chunk, out);
        check(*a, 96 + rest.size());
        return 0;
    }
    // The answer's fields, tampered with, at the dialling side.
    std::string reply;
    a->feed(to_answer.data() + 96, to_answer.size() - 96, SERVED, reply);
    a->feed(second.data(), second.size(), SERVED, reply);
    for (size_t i = 0; i < bytes.size() && i < reply.size(); ++i)
        reply[i] = static_cast<char>(reply[i] ^ bytes[i]);
    if (bytes.size() > reply.size())
        reply += bytes.substr(reply.size());
    feed_chunks(*d, reply, chunk, out);
    check(*d, to_dial.size() + reply.size());
    return 0;
}

// MD5, SHA-1 and SHA-512 over libcrypto's EVP interface, which picks the
// fastest implementation for the processor. Streaming: begin, any number of
// updates, end; a context can be begun again after end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class qor_digest
{
public:
    enum kind
    {
        MD5,
        SHA1,
        SHA512
    };

    explicit qor_digest(kind k);
    ~qor_digest();
    qor_digest(const qor_digest&) = delete;
    qor_digest& operator=(const qor_digest&) = delete;

    void begin();
    void update(const void* data, size_t length);
    // The raw digest bytes (16, 20 or 64).
    std::string end();

    size_t digest_size() const;

    // One-shot digests of a byte range, raw bytes.
    static std::string of(kind k, const void* data, size_t length);
    static std::string of(kind k, const std::string& bytes) { return of(k, bytes.data(), bytes.size()); }

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// An owned, sized byte buffer with value semantics: carries file contents,
// downloads and decoded data between components. The bytes are not
// NUL-terminated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class qor_buf
{
public:
    qor_buf() = default;
    qor_buf(const qor_buf& other);
    qor_buf(qor_buf&& other) noexcept = default;
    qor_buf& operator=(const qor_buf& other);
    qor_buf& operator=(qor_buf&& other) noexcept = default;
    qor_buf& operator=(const char* text);         // without the NUL
    qor_buf& operator=(const std::string& bytes);  // every byte, NULs included

    // Replaces the contents with n bytes of unspecified value.
    bool alloc(uint32_t n);
    void copy(const void* src, uint32_t n);
    void dealloc();

    uint32_t size() const { return m_size; }
    unsigned char* data() { return m_data.get(); }
    const unsigned char* data_const() const { return m_data.get(); }
    std::string str() const;

    bool operator==(const qor_buf& other) const;
    bool operator!=(const qor_buf& other) const { return !(*this == other); }

private:
    std::unique_ptr<unsigned char[]> m_data;
    uint32_t m_size = 0;
};

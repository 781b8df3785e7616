/*
 * The copying members all go through copy, which replaces the owned array with a new one. The
 * moves are defaulted and just transfer the array. An empty buffer may hold a null array, so str
 * and operator== check the size before touching the data.
 */
#include "support/qor_buf.h"

#include <cstring>

qor_buf::qor_buf(const qor_buf& other)
{
    copy(other.data_const(), other.size());
}

qor_buf& qor_buf::operator=(const qor_buf& other)
{
    if (this != &other)
        copy(other.data_const(), other.size());
    return *this;
}

qor_buf& qor_buf::operator=(const char* text)
{
    copy(text, static_cast<uint32_t>(strlen(text)));
    return *this;
}

qor_buf& qor_buf::operator=(const std::string& bytes)
{
    copy(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return *this;
}

bool qor_buf::alloc(uint32_t n)
{
    m_data.reset(new unsigned char[n]);
    m_size = n;
    return m_data != nullptr;
}

void qor_buf::copy(const void* src, uint32_t n)
{
    // src may point into our own array: build the new one first.
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[n]);
    if (n)
        memcpy(fresh.get(), src, n);
    m_data = std::move(fresh);
    m_size = n;
}

void qor_buf::dealloc()
{
    m_data.reset();
    m_size = 0;
}

std::string qor_buf::str() const
{
    return m_size ? std::string(reinterpret_cast<const char*>(m_data.get()), m_size) : std::string();
}

bool qor_buf::operator==(const qor_buf& other) const
{
    // Two empty buffers are equal whether or not either one holds an array.
    return m_size == other.m_size && (m_size == 0 || memcmp(m_data.get(), other.m_data.get(), m_size) == 0);
}

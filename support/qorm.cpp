/*
 * ASCII-only text helpers for trimming, splitting off words, path and case handling, hex
 * conversion and MD5 digests. Each function stands alone and shares no state; only the two hex2bin
 * overloads and compute_md5 build on the other functions here. Case and white-space tests look
 * only at ASCII characters, so other bytes pass through unchanged.
 */
#include "support/qorm.h"

#include "support/numstr.h"
#include "support/qor_buf.h"
#include "support/qor_digest.h"

namespace qorm
{
namespace
{
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Wider than is_blank: get_first_word also splits on line breaks, form feeds and vertical tabs,
// while trim strips only spaces and tabs.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r' || c == '\v';
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}
}  // namespace

void trim(std::string& s)
{
    size_t first = 0;
    while (first < s.size() && is_blank(s[first]))
        ++first;
    size_t last = s.size();
    while (last > first && is_blank(s[last - 1]))
        --last;
    // An all-blank string leaves first equal to last, so s becomes empty.
    s = s.substr(first, last - first);
}

std::string trim(const std::string& s)
{
    std::string copy = s;
    trim(copy);
    return copy;
}

std::string get_first_word(std::string& s)
{
    size_t start = 0;
    while (start < s.size() && is_space(s[start]))
        ++start;
    size_t end = start;
    while (end < s.size() && !is_space(s[end]))
        ++end;
    std::string word = s.substr(start, end - start);
    // When s holds only white space, nothing is erased, so the caller still sees that white space.
    if (!word.empty())
        s.erase(0, end);
    return word;
}

std::string get_file_from_path(const std::string& path)
{
    size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string str_toupper(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool str_case_eq(const std::string& a, const std::string& b)
{
    // Only a to z are folded, so bytes above 0x7f must match exactly.
    return str_toupper(a) == str_toupper(b);
}

std::string bin2hex(const void* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i)
    {
        // High nibble first: byte 0xA5 gives "a5".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0f];
    }
    return out;
}

bool hex2bin(const std::string& hex, std::string& out)
{
    out.clear();
    // Eight digits make one big-endian word, four bytes: "deadbeef" gives de ad be ef.
    if (hex.size() % 8 != 0)
        return false;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 8)
    {
        uint32_t word = numstr::ToUint32(hex.substr(i, 8), 16);
        out += static_cast<char>(word >> 24);
        out += static_cast<char>(word >> 16);
        out += static_cast<char>(word >> 8);
        out += static_cast<char>(word);
    }
    return true;
}

bool hex2bin(const std::string& hex, qor_buf& out)
{
    std::string bytes;
    bool ok = hex2bin(hex, bytes);
    out = bytes;
    if (bytes.empty())
        out.dealloc();
    return ok;
}

std::string compute_md5(const void* data, size_t length)
{
    return bin2hex(qor_digest::of(qor_digest::MD5, data, length));
}

std::string standardize_path(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    bool last_was_separator = false;
    size_t i = 0;
    while (i < path.size())
    {
        char c = path[i];
        if (c == '.')
        {
            size_t j = i + 1;
            while (j < path.size() && is_separator(path[j]))
                ++j;
            // A dot followed by separators is dropped with them: "a/./b" gives "a/b".
            if (j > i + 1)
            {
                i = j;
                continue;
            }
            out += '.';
        }
        else if (is_separator(c))
        {
            // Only the first separator of a run is kept: "a//\\b" gives "a/b".
            if (!last_was_separator)
            {
                out += '/';
                last_was_separator = true;
            }
        }
        else
        {
            out += c;
            last_was_separator = false;
        }
        ++i;
    }
    // "dir/." becomes "dir".
    if (out.size() > 1 && out.compare(out.size() - 2, 2, "/.") == 0)
        out.erase(out.size() - 2);
    return out;
}

uint32_t bige2uint32(const unsigned char* bytes)
{
    // The first byte is the most significant: 01 02 03 04 gives 0x01020304. The caller must supply
    // four readable bytes.
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}
}  // namespace qorm

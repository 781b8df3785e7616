// Byte-string helpers: trimming, words, paths, case, hex and digests. They fix
// the program's text conventions (lower-case hex digests, normalised paths,
// ASCII-only case rules), so every component compares texts the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class qor_buf;

namespace qorm
{
// Removes leading and trailing spaces and tabs.
void trim(std::string& s);
std::string trim(const std::string& s);

// Returns the first white-space separated word and removes the leading white
// space and the word from s; leaves s alone when it holds no word.
std::string get_first_word(std::string& s);

// The part after the last '/' or '\'; the whole string when there is none.
std::string get_file_from_path(const std::string& path);

std::string str_toupper(const std::string& s);
bool str_case_eq(const std::string& a, const std::string& b);

// Two lower-case hex digits per byte.
std::string bin2hex(const void* data, size_t length);
inline std::string bin2hex(const std::string& bytes) { return bin2hex(bytes.data(), bytes.size()); }

// Parses groups of eight hex digits into big-endian 32-bit words; false (and
// an empty result) when the length is not a multiple of eight.
bool hex2bin(const std::string& hex, std::string& out);
bool hex2bin(const std::string& hex, qor_buf& out);

// MD5 of the bytes as 32 lower-case hex digits.
std::string compute_md5(const void* data, size_t length);

// Backslashes become slashes, runs of separators collapse, "./" disappears
// and a trailing "/." is cut. Every path that is compared, stored or created
// for torrents and control-file entries passes through here.
std::string standardize_path(const std::string& path);

uint32_t bige2uint32(const unsigned char* bytes);
}  // namespace qorm

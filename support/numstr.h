// Numbers to text and back. The parsers are lenient on purpose: they skip
// whatever precedes the first digit, so "v12" reads as 12 and "-5" as 5
// (unsigned) or -5 (ToInt32). Digits above 9 are upper case.
#pragma once

#include <cstdint>
#include <string>

namespace numstr
{
std::string ToStr(uint32_t value, int base = 10, int width = 0);
std::string ToStr(uint8_t value, int base = 10, int width = 0);
std::string ToStr(uint64_t value, int base = 10, int width = 0);
// Base 10: "-" then the magnitude's digits, width counting digits only.
std::string ToStr(int32_t value, int base = 10, int width = 0);
std::string ToStr(int64_t value, int base = 10, int width = 0);
// Fixed point with cut (not rounded) decimals; "(overflow)" beyond +-2^62.
std::string ToStr(double value, int int_width, int min_decimals, int max_decimals);

// "1023 B", "1.50 KiB", "1.00 MiB", "2.25 GiB".
std::string ToUnitStr(uint64_t bytes);

uint32_t ToUint32(const char* text, int base = 10);
uint64_t ToUint64(const char* text, int base = 10);
int32_t ToInt32(const char* text);
inline uint32_t ToUint32(const std::string& text, int base = 10) { return ToUint32(text.c_str(), base); }
inline uint64_t ToUint64(const std::string& text, int base = 10) { return ToUint64(text.c_str(), base); }
inline int32_t ToInt32(const std::string& text) { return ToInt32(text.c_str()); }
}  // namespace numstr

// A duration in seconds as "00:01:05", "1 day", "2 days, 3 hours".
std::string SToStr(uint32_t seconds);

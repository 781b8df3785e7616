/*
 * Converts integers, fixed-point doubles, byte counts and durations to text, and parses lenient
 * decimal or hex text back into integers. Every formatter funnels into unsigned_digits, which
 * builds digits from the right and pads on the left; the signed and double versions add the sign
 * and the fraction themselves. The integer parsers share parse_unsigned; ToInt32 only adds sign
 * detection over the skipped prefix.
 */
#include "support/numstr.h"

#include <cmath>

namespace numstr
{
namespace
{
std::string unsigned_digits(uint64_t value, int base, int width)
{
    static const char digits[] = "0123456789ABCDEF";
    // Any base outside 2 to 16 falls back to 10 instead of reading past the digit table.
    if (base < 2 || base > 16)
        base = 10;
    std::string out;
    do
    {
        out.insert(out.begin(), digits[value % static_cast<uint64_t>(base)]);
        value /= static_cast<uint64_t>(base);
    } while (value);
    // width is a minimum, never a cut: ToStr(5u, 10, 3) gives "005", and ToStr(1234u, 10, 3) stays
    // "1234".
    if (width > 0 && out.size() < static_cast<size_t>(width))
        out.insert(0, static_cast<size_t>(width) - out.size(), '0');
    return out;
}

std::string signed_digits(int64_t value, uint64_t as_unsigned, int base, int width)
{
    // Other bases print the two's-complement bits, so ToStr(int32_t(-1), 16) gives "FFFFFFFF".
    if (base != 10)
        return unsigned_digits(as_unsigned, base, width);
    if (value < 0)
        return "-" + unsigned_digits(0 - static_cast<uint64_t>(value), 10, width);
    return unsigned_digits(static_cast<uint64_t>(value), 10, width);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_dec(char c)
{
    return c >= '0' && c <= '9';
}

template <typename T>
T parse_unsigned(const char* text, int base)
{
    // Null text or a base other than 10 or 16 reads as 0.
    if (!text || (base != 10 && base != 16))
        return 0;
    const char* p = text;
    if (base == 10)
    {
        // Skips everything up to the first decimal digit, and the first non-digit after it ends
        // the number. "v12x3" gives 12, and text with no digits gives 0.
        while (*p && !is_dec(*p))
            ++p;
        T value = 0;
        for (; is_dec(*p); ++p)
            value = static_cast<T>(value * 10 + static_cast<T>(*p - '0'));
        return value;
    }
    while (*p && hex_digit(*p) < 0)
        ++p;
    T value = 0;
    // After the first digit, anything that is not a hex digit is skipped
    // rather than ending the number: "12 34" reads as 0x1234.
    for (; *p; ++p)
    {
        int d = hex_digit(*p);
        if (d >= 0)
            value = static_cast<T>(value * 16 + static_cast<T>(d));
    }
    return value;
}
}  // namespace

std::string ToStr(uint32_t value, int base, int width)
{
    return unsigned_digits(value, base, width);
}

std::string ToStr(uint8_t value, int base, int width)
{
    return unsigned_digits(value, base, width);
}

std::string ToStr(uint64_t value, int base, int width)
{
    return unsigned_digits(value, base, width);
}

std::string ToStr(int32_t value, int base, int width)
{
    return signed_digits(value, static_cast<uint32_t>(value), base, width);
}

std::string ToStr(int64_t value, int base, int width)
{
    return signed_digits(value, static_cast<uint64_t>(value), base, width);
}

std::string ToStr(double value, int int_width, int min_decimals, int max_decimals)
{
    const double limit = 4611686018427387904.0;  // 2^62
    if (!(value <= limit && value >= -limit))    // NaN lands here too
        return "(overflow)";
    // For example, 3.75 gives whole 3. The loop then takes 0.75 × 10 → 7, then 0.5 × 10 → 5,
    // giving "3.75".
    int64_t whole = static_cast<int64_t>(value);  // truncates toward zero
    std::string out = ToStr(whole, 10, int_width) + ".";
    double fraction = std::fabs(value - static_cast<double>(whole));
    int written = 0;
    do
    {
        fraction *= 10.0;
        int digit = static_cast<int>(fraction);
        out += static_cast<char>('0' + digit);
        fraction -= digit;
        ++written;
    } while (written < max_decimals && fraction != 0.0);
    // Zeros are padded up to min_decimals, so 2.5 with a minimum of 2 gives "2.50".
    for (; written < min_decimals; ++written)
        out += '0';
    return out;
}

std::string ToUnitStr(uint64_t bytes)
{
    const double b = static_cast<double>(bytes);
    if (bytes < 1024ull)
        return ToStr(bytes, 10, 0) + " B";
    if (bytes < 1048576ull)
        return ToStr(b / 1024.0 + 0.005, 0, 1, 2) + " KiB";
    if (bytes < 1073741824ull)
        return ToStr(b / 1048576.0 + 0.005, 0, 1, 2) + " MiB";
    return ToStr(b / 1073741824.0 + 0.005, 0, 1, 2) + " GiB";
}

uint32_t ToUint32(const char* text, int base)
{
    return parse_unsigned<uint32_t>(text, base);
}

uint64_t ToUint64(const char* text, int base)
{
    return parse_unsigned<uint64_t>(text, base);
}

int32_t ToInt32(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    bool negative = false;
    // A '-' anywhere before the first digit makes the number negative, so "a-b7" gives -7.
    while (*p && !is_dec(*p))
    {
        if (*p == '-')
            negative = true;
        ++p;
    }
    uint32_t magnitude = parse_unsigned<uint32_t>(p, 10);
    // The magnitude is negated in unsigned arithmetic and then cast, so "-2147483648" gives
    // INT32_MIN.
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}
}  // namespace numstr

std::string SToStr(uint32_t seconds)
{
    using numstr::ToStr;
    uint32_t days = seconds / 86400;
    uint32_t hours = (seconds % 86400) / 3600;
    // From one day up only days and whole hours are shown, so 97200 seconds gives "1 day, 3
    // hours". Minutes and seconds are dropped.
    if (days >= 1)
    {
        std::string out = ToStr(days) + " day" + (days > 1 ? "s" : "");
        if (hours)
            out += ", " + ToStr(hours) + " hour" + (hours > 1 ? "s" : "");
        return out;
    }
    uint32_t minutes = (seconds % 3600) / 60;
    // Below one day: 65 seconds gives "00:01:05". hours is always under 24 here.
    return ToStr(hours, 10, 2) + ":" + ToStr(minutes, 10, 2) + ":" + ToStr(seconds % 60, 10, 2);
}

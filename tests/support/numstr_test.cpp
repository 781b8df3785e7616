/*
 * Checks numstr output against fixed expectations: integers in a base and width, fixed-point text,
 * byte counts in binary units, lenient parsing and durations.
 */
#include "support/numstr.h"

#include <gtest/gtest.h>

using namespace numstr;

TEST(Numstr, IntegersInBasesAndWidths)
{
    EXPECT_EQ(ToStr(0u, 10, 3), "000");
    EXPECT_EQ(ToStr(171u, 16, 0), "AB");
    EXPECT_EQ(ToStr(255u, 16, 4), "00FF");
    EXPECT_EQ(ToStr(static_cast<uint8_t>(7), 10, 2), "07");
    EXPECT_EQ(ToStr(static_cast<uint64_t>(18446744073709551615ull)), "18446744073709551615");
    // Width pads only the digits, so -7 at width 3 gives "-007".
    EXPECT_EQ(ToStr(-7, 10, 3), "-007");
    EXPECT_EQ(ToStr(-7), "-7");
    // Negative values in base 16 print their type's two's-complement bits, with no minus sign.
    EXPECT_EQ(ToStr(static_cast<int32_t>(-1), 16, 0), "FFFFFFFF");
    EXPECT_EQ(ToStr(static_cast<int64_t>(-1), 16, 0), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(ToStr(static_cast<int64_t>(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(ToStr(12345u, 10, 2), "12345");
}

TEST(Numstr, FixedPoint)
{
    struct
    {
        double value;
        // iw zero-pads the integer part, and mind and maxd bound the fraction, which is cut rather
        // than rounded: 1.999 with at most two digits gives "1.99".
        int iw, mind, maxd;
        const char* out;
    } cases[] = {
        {2.5, 0, 1, 2, "2.5"},      {3.0, 0, 1, 2, "3.0"},        {1e19, 0, 1, 2, "(overflow)"},
        {-1e19, 0, 1, 2, "(overflow)"}, {1.999, 0, 1, 2, "1.99"}, {0.0, 3, 0, 0, "000.0"},
        {7.25, 2, 4, 6, "07.2500"}, {0.125, 0, 0, 8, "0.125"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToStr(c.value, c.iw, c.mind, c.maxd), c.out) << c.value;
}

TEST(Numstr, Units)
{
    struct
    {
        uint64_t bytes;
        const char* out;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1024.00 KiB"},  // the rounding half-unit shows at the top of a range
        {1048576, "1.00 MiB"},
        {1073741824ull * 5 / 2, "2.50 GiB"},
        {1073741824ull * 3000, "3000.00 GiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUnitStr(c.bytes), c.out) << c.bytes;
}

TEST(Numstr, LenientParsers)
{
    struct
    {
        // Digits start at the first digit character. Base 10 stops at the next non-digit ("12x34"
        // gives 12), base 16 skips non-hex characters throughout ("x1g2" gives 0x12), and base 8
        // gives 0.
        const char* text;
        int base;
        uint32_t value;
    } cases[] = {
        {"abc123", 10, 123}, {"-5", 10, 5},     {"", 10, 0},          {"12x34", 10, 12},  {"none", 10, 0},
        {"ff", 16, 255},     {"12 34", 16, 0x1234}, {"x1g2", 16, 0x12}, {"0x10", 16, 0x10}, {"12", 8, 0},
        {"4294967296", 10, 0},  // wraps
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUint32(c.text, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(ToUint64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(ToUint64("ffffffffffffffff", 16), 18446744073709551615ull);
    EXPECT_EQ(ToInt32("-5"), -5);
    // A minus anywhere before the digits makes the value negative; one after them is ignored.
    EXPECT_EQ(ToInt32("a-b 12c"), -12);
    EXPECT_EQ(ToInt32("42-"), 42);
    EXPECT_EQ(ToInt32(""), 0);
    EXPECT_EQ(ToInt32("-"), 0);
}

TEST(Numstr, Durations)
{
    struct
    {
        // Under a day the text is HH:MM:SS; from 86400 on, only days and nonzero hours show, so
        // 2*86400+60 is "2 days".
        uint32_t seconds;
        const char* out;
    } cases[] = {
        {0, "00:00:00"},   {59, "00:00:59"},          {3661, "01:01:01"},          {86399, "23:59:59"},
        {86400, "1 day"},  {90000, "1 day, 1 hour"}, {180000, "2 days, 2 hours"}, {86400 + 7200 + 59, "1 day, 2 hours"},
        {2 * 86400 + 60, "2 days"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SToStr(c.seconds), c.out) << c.seconds;
}

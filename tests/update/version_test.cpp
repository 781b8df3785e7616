/*
 * Pins this build's version, platform code, dev flag and derived strings, and checks that
 * compare_versions orders by major, then minor, then build.
 */
#include "update/version.h"

#include <gtest/gtest.h>

TEST(Version, IdentityOfThisBuild)
{
    EXPECT_EQ(get_ver_major(), 2u);
    EXPECT_EQ(get_ver_minor(), 1u);
    EXPECT_EQ(get_ver_build(), 45u);
    EXPECT_EQ(get_platform_code(), 2u);
    EXPECT_TRUE(IsDev());
    EXPECT_EQ(get_ver_string(), "v2.1.45");
    EXPECT_EQ(get_peer_id_prefix(), std::string("^OL\x02\x01\x2d\x02^", 8));
    EXPECT_EQ(get_user_agent(), "OmbrixLoader/v2.1.45");
}

TEST(Version, ComparesMajorFirst)
{
    struct
    {
        uint32_t a[3], b[3];
        int expected;
    } cases[] = {
        {{2, 1, 45}, {2, 1, 45}, 0}, {{2, 1, 45}, {2, 1, 46}, -1}, {{2, 2, 0}, {2, 1, 99}, 1},
        {{3, 0, 0}, {2, 99, 99}, 1}, {{1, 9, 9}, {2, 0, 0}, -1},   {{2, 10, 0}, {2, 9, 0}, 1},
    };
    // {2,10,0} ranking above {2,9,0} shows the parts compare as numbers, not as text.
    for (const auto& c : cases)
        EXPECT_EQ(compare_versions(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.expected)
            << c.a[0] << "." << c.a[1] << "." << c.a[2] << " vs " << c.b[0] << "." << c.b[1] << "." << c.b[2];
}

/*
 * Table-driven GoogleTest checks for the qorm string, path, hex and hash helpers, each pinning
 * exact outputs for ordinary, empty and edge inputs. Most tests loop over an array of an unnamed
 * struct and print the quoted input on failure, so the failing row can be found.
 */
#include "support/qor_buf.h"
#include "support/qorm.h"

#include <gtest/gtest.h>

using namespace qorm;

TEST(Qorm, Trim)
{
    struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {" \t \t", ""}, {"  a b  ", "a b"}, {"\tx", "x"}, {"x\t ", "x"}, {"x", "x"}, {"\nx", "\nx"},
    };
    // Each row is checked twice: in place on a copy, and through the return value of trim on a
    // temporary. The "\nx" row shows that only spaces and tabs are stripped, not newlines.
    for (const auto& c : cases)
    {
        std::string s = c.in;
        trim(s);
        EXPECT_EQ(s, c.out) << '"' << c.in << '"';
        EXPECT_EQ(trim(std::string(c.in)), c.out);
    }
}

TEST(Qorm, FirstWord)
{
    struct
    {
        const char* in;
        const char* word;
        const char* rest;
    } cases[] = {
        {"  run  fast", "run", "  fast"},
        {"   ", "", "   "},
        {"", "", ""},
        {"one", "one", ""},
        {"\t\r\n\f\vword\ttail", "word", "\ttail"},
    };
    for (const auto& c : cases)
    {
        std::string s = c.in;
        // get_first_word both returns the word and cuts its argument down to what follows it.
        // Leading whitespace of any of the five kinds is dropped, while the rest keeps its
        // separator: "  run  fast" leaves "  fast".
        EXPECT_EQ(get_first_word(s), c.word) << '"' << c.in << '"';
        EXPECT_EQ(s, c.rest) << '"' << c.in << '"';
    }
}

TEST(Qorm, FileFromPathAndCase)
{
    EXPECT_EQ(get_file_from_path("a/b/c.txt"), "c.txt");
    EXPECT_EQ(get_file_from_path("a\\b\\c.txt"), "c.txt");
    EXPECT_EQ(get_file_from_path("c.txt"), "c.txt");
    // A path ending in a separator has an empty file part.
    EXPECT_EQ(get_file_from_path("dir/"), "");
    // Only the ASCII letters change; digits and the byte above 127 pass through unchanged.
    EXPECT_EQ(str_toupper("aZ09\xe9z"), "AZ09\xe9Z");
    EXPECT_TRUE(str_case_eq("Game", "GAME"));
    EXPECT_FALSE(str_case_eq("Game", "GAMES"));
    EXPECT_TRUE(str_case_eq("", ""));
}

TEST(Qorm, HexBothWays)
{
    const unsigned char bytes[] = {0x00, 0xab};
    EXPECT_EQ(bin2hex(bytes, 2), "00ab");
    EXPECT_EQ(bin2hex(bytes, 0), "");

    // out starts non-empty to show that hex2bin replaces its content rather than appending. 32 hex
    // digits give 16 bytes, and the 31-digit input fails and leaves out empty.
    std::string out = "junk";
    EXPECT_TRUE(hex2bin("0123456789abcdefFEDCBA9876543210", out));
    EXPECT_EQ(bin2hex(out), "0123456789abcdeffedcba9876543210");
    EXPECT_EQ(out.size(), 16u);
    EXPECT_FALSE(hex2bin("0123456789abcdefFEDCBA987654321", out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(hex2bin("", out));
    EXPECT_TRUE(out.empty());
    // Non-hex characters are skipped inside a group, as the number parser does.
    EXPECT_TRUE(hex2bin("12 345zz", out));
    EXPECT_EQ(bin2hex(out), "00012345");

    // The qor_buf overload behaves the same way. "dead" fails even though it makes whole bytes,
    // which fits the groups named in the comment above, and the buffer is emptied rather than left
    // holding the earlier four bytes.
    qor_buf buf;
    EXPECT_TRUE(hex2bin("deadbeef", buf));
    EXPECT_EQ(buf.size(), 4u);
    EXPECT_EQ(buf.data_const()[0], 0xde);
    EXPECT_FALSE(hex2bin("dead", buf));
    EXPECT_EQ(buf.size(), 0u);
}

TEST(Qorm, StandardizePath)
{
    struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\b//c", "a/b/c"},
        {"./x/./y", "x/y"},
        {"abc/.", "abc"},
        {"a/../b", "a/.b"},
        {"name./x", "namex"},
        {"/lead", "/lead"},
        {"\\dir\\\\sub\\.\\file", "/dir/sub/file"},
        {"", ""},
        {".", "."},
        {"/.", ""},
        {"a/", "a/"},
        {"x.y", "x.y"},
        {"..", ".."},
    };
    // Rows cover mixed separators, doubled slashes, dot segments at the start, middle and end, and
    // lone dots. The expected strings are exact, so any change in how dot segments are folded
    // shows up here.
    for (const auto& c : cases)
        EXPECT_EQ(standardize_path(c.in), c.out) << '"' << c.in << '"';
}

TEST(Qorm, Md5AndBigEndian)
{
    // These are the lowercase hex MD5 digests of the empty string and of "abc". The length is
    // passed separately, so exactly those bytes are hashed.
    EXPECT_EQ(compute_md5("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(compute_md5("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    const unsigned char b[] = {0x12, 0x34, 0x56, 0x78};
    // The first byte becomes the most significant.
    EXPECT_EQ(bige2uint32(b), 0x12345678u);
}

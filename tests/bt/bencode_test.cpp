/*
 * Tests the bencode codec through decode_r and encode_r. Each case checks which element type an
 * input decodes to, how far it moves the position, and what re-encoding gives back. The inputs
 * cover lenient cases (leading zeros, missing closers, a junk length prefix), invalid ones, and
 * several values decoded in turn from one buffer. They also cover the nesting limit
 * BENCODE_MAX_DEPTH, beyond which elements must still be consumed up to their exact end.
 */
#include "bt/bencode.h"

#include <gtest/gtest.h>

namespace
{
// Resets pos to 0 and decodes with a fresh codec, so each call starts at the front of in and
// leaves pos where decoding stopped.
bencode_val decode(const std::string& in, unsigned& pos)
{
    bencode codec;
    pos = 0;
    return codec.decode_r(in.data(), static_cast<unsigned>(in.size()), pos);
}

// Records a failure without aborting when encode_r refuses, and returns whatever was written.
std::string encode(const bencode_val& v)
{
    bencode codec;
    std::string out;
    EXPECT_TRUE(codec.encode_r(&v, out));
    return out;
}

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}
} // namespace

TEST(Bencode, DecodeTable)
{
    struct
    {
        std::string in;
        int type;
        unsigned pos;
        std::string reencoded; // empty: the consumed input itself
    } cases[] = {
        {"i42e", BENCODE_INTEGER, 4, ""},
        {"i-0e", BENCODE_INTEGER, 4, ""},
        {"i007e", BENCODE_INTEGER, 5, ""},
        {"4:spam", BENCODE_STRING, 6, ""},
        {"0:", BENCODE_STRING, 2, ""},
        {"le", BENCODE_LIST, 2, ""},
        {"de", BENCODE_DICT, 2, ""},
        {"d3:cow3:moo4:spaml1:a1:bee", BENCODE_DICT, 26, ""},
        {"d1:b1:x1:a1:ye", BENCODE_DICT, 14, ""}, // unsorted keys stay as they were
        {"d1:ad1:ad1:ai-3eeee", BENCODE_DICT, 19, ""},
        {"d3:fooi1eegarbage", BENCODE_DICT, 10, "d3:fooi1ee"},
        {"li1ei2e", BENCODE_LIST, 7, "li1ei2ee"}, // open at the end: taken as closed
        {"i12", BENCODE_INTEGER, 3, "i12e"},
        {"l", BENCODE_LIST, 1, "le"},
        {"x3:abc", BENCODE_STRING, 6, "3:abc"}, // lenient length
        {"5:ab", BENCODE_NONE, 4, ""},          // runs past the input
        {"abc", BENCODE_NONE, 3, ""},           // no colon
        {"e", BENCODE_NONE, 1, ""},
        {"", BENCODE_NONE, 0, ""},
        {"di1e1:ae", BENCODE_NONE, 8, ""}, // integer key
        {"dl1:ae1:ae", BENCODE_NONE, 10, ""},
        {"d1:a", BENCODE_NONE, 4, ""}, // key without value
        {"li1e5:abe", BENCODE_NONE, 9, ""},
        {"l4:spam4:abe", BENCODE_NONE, 12, ""},
        {"lxe", BENCODE_NONE, 3, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        unsigned pos = 0;
        bencode_val v = decode(c.in, pos);
        // For a NONE result only the type and position are checked. pos shows how much invalid
        // input was consumed, for example all 8 bytes of "di1e1:ae".
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(pos, c.pos);
        if (c.type != BENCODE_NONE)
        {
            // A valid value must round-trip: encoding gives back exactly the consumed bytes, or
            // else the form in reencoded. For example, "i12" consumes 3 bytes and re-encodes as
            // "i12e".
            EXPECT_EQ(encode(v), c.reencoded.empty() ? c.in.substr(0, pos) : c.reencoded);
        }
    }
}

TEST(Bencode, DecodedValues)
{
    unsigned pos = 0;
    // Integers keep their text: "-0" is not turned into "0".
    bencode_val v = decode("i-0e", pos);
    EXPECT_EQ(v.num, "-0");

    // Dictionary entries keep input order, so "b" stays at index 0.
    v = decode("d1:b1:x1:al1:y2:zzee", pos);
    ASSERT_EQ(v.type, BENCODE_DICT);
    ASSERT_EQ(v.dict.size(), 2u);
    EXPECT_EQ(v.dict[0].key, "b");
    EXPECT_EQ(v.dict[0].val.str, "x");
    EXPECT_EQ(v.dict[1].key, "a");
    ASSERT_EQ(v.dict[1].val.list.size(), 2u);
    EXPECT_EQ(v.dict[1].val.list[1].str, "zz");

    // The length prefix counts bytes, so a NUL and 0xff inside the string survive decoding.
    std::string binary("3:\0\xff\n", 5);
    v = decode(binary, pos);
    EXPECT_EQ(v.str, std::string("\0\xff\n", 3));

    bencode codec;
    pos = 0;
    // A null buffer with a nonzero length is refused, and pos does not move.
    EXPECT_EQ(codec.decode_r(nullptr, 10, pos).type, BENCODE_NONE);
    EXPECT_EQ(pos, 0u);
}

TEST(Bencode, DecodesFromAGivenPosition)
{
    // pos carries over between calls: it is 3, then 9, then 11, the input size. After that nothing
    // is left and NONE comes back.
    std::string in = "i1e4:spamle";
    bencode codec;
    unsigned pos = 0;
    EXPECT_EQ(codec.decode_r(in.data(), in.size(), pos).num, "1");
    EXPECT_EQ(codec.decode_r(in.data(), in.size(), pos).str, "spam");
    EXPECT_EQ(codec.decode_r(in.data(), in.size(), pos).type, BENCODE_LIST);
    EXPECT_EQ(pos, in.size());
    EXPECT_EQ(codec.decode_r(in.data(), in.size(), pos).type, BENCODE_NONE);
}

TEST(Bencode, EncodeRefusesNone)
{
    bencode codec;
    bencode_val list;
    list.type = BENCODE_LIST;
    bencode_val one;
    one.type = BENCODE_INTEGER;
    one.num = "1";
    // The default bencode_val is the NONE element, and encode_r refuses it, so the whole list
    // fails to encode.
    list.list = {one, bencode_val()};
    std::string out;
    EXPECT_FALSE(codec.encode_r(&list, out));
    EXPECT_EQ(out, "li1e") << "partial encoding stays";
    out.clear();
    EXPECT_FALSE(codec.encode_r(nullptr, out));
}

TEST(Bencode, NestingUpToTheLimitDecodes)
{
    // Exactly BENCODE_MAX_DEPTH nested lists still decode and round-trip.
    std::string in = repeat('l', BENCODE_MAX_DEPTH) + repeat('e', BENCODE_MAX_DEPTH);
    unsigned pos = 0;
    bencode_val v = decode(in, pos);
    EXPECT_EQ(v.type, BENCODE_LIST);
    EXPECT_EQ(pos, in.size());
    EXPECT_EQ(encode(v), in);
}

TEST(Bencode, NestingBeyondTheLimitIsInvalidWithoutExhaustingTheStack)
{
    // One level more makes the whole value NONE, but pos stops just before the trailing "i7e",
    // three bytes from the end.
    std::string over = repeat('l', BENCODE_MAX_DEPTH + 1) + repeat('e', BENCODE_MAX_DEPTH + 1) + "i7e";
    unsigned pos = 0;
    EXPECT_EQ(decode(over, pos).type, BENCODE_NONE);
    EXPECT_EQ(pos, over.size() - 3) << "the deep element is consumed whole";

    // Inputs a million levels deep, unterminated or not, must come back NONE with pos at the end.
    // The test finishing at all shows they are handled without running out of stack.
    for (const std::string& hostile :
         {repeat('l', 1000000), repeat('d', 1000000), repeat('l', 1000000) + repeat('e', 1000000),
          std::string("d1:a") + repeat('l', 1000000)})
    {
        EXPECT_EQ(decode(hostile, pos).type, BENCODE_NONE);
        EXPECT_EQ(pos, hostile.size());
    }
}

// Beyond the limit elements are skipped rather than decoded; they must end
// exactly where decoding would have ended them, or the enclosing document
// would be read out of step.
TEST(Bencode, SkippedElementsEndWhereDecodingEnds)
{
    const std::string deep = repeat('l', BENCODE_MAX_DEPTH);
    const std::string close = repeat('e', BENCODE_MAX_DEPTH) + "i7e";
    // Each x sits one level past the limit and so is skipped. The set covers empty and nested
    // containers, an integer key, nested lists, and a string with a two-digit length.
    for (const char* x : {"le", "de", "d1:ai1ee", "dli1eei2ee", "l4:spame", "li1el1:xee", "di1ei2ee", "d1:a3:xyze",
                          "ll10:0123456789ee", "d1:ade1:bi1ee"})
    {
        SCOPED_TRACE(x);
        std::string in = deep + std::string(x) + close;
        unsigned pos = 0;
        EXPECT_EQ(decode(in, pos).type, BENCODE_NONE);
        EXPECT_EQ(pos, in.size() - 3);
        bencode codec;
        // A second decode from pos must find the trailing i7e, which shows the skip stopped at the
        // right byte.
        EXPECT_EQ(codec.decode_r(in.data(), in.size(), pos).num, "7");
    }
    // A dictionary that meets "e" where a value belongs reads it as a string.
    std::string in = deep + "d1:ae" + close;
    // The string read this way swallows the rest of the input, so pos reaches the very end and no
    // "i7e" is left to decode.
    unsigned pos = 0;
    decode(in, pos);
    EXPECT_EQ(pos, in.size());
}

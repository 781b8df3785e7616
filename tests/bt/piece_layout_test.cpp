/*
 * Checks how lay_out_pieces cuts a list of file sizes into per-piece runs of file segments, what
 * layout_total_bytes counts, how map_block turns a block inside one piece into file parts, and how
 * piece bits are packed. Each layout is turned into one comparable string, so a whole layout is
 * checked in one equality.
 */
#include "bt/piece_layout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
// "f0@0+3 f2@0+1 | f2@1+4": segments as file@offset+size, pieces split by "|".
std::string describe(const std::vector<piece_info>& layout)
{
    // Each segment is written with a leading space and each new piece with " |". The final
    // substr(1) drops the first space. An empty piece leaves a bare " |", so the last case reads
    // "f0@0+4 | f0@4+1 |".
    std::string out;
    for (size_t p = 0; p < layout.size(); ++p)
    {
        if (p)
            out += " |";
        for (const file_info& s : layout[p])
            out += " f" + std::to_string(s.file_index) + "@" + std::to_string(s.offset) + "+" + std::to_string(s.size);
    }
    return out.empty() ? out : out.substr(1);
}

std::string describe(const std::vector<block_part>& parts)
{
    std::ostringstream out;
    // tellp is zero only before the first write, so the space goes between parts and never in
    // front of the first.
    for (const block_part& p : parts)
        out << (out.tellp() ? " " : "") << "f" << p.file_index << "@" << p.file_offset << "+" << p.size;
    return out.str();
}
} // namespace

TEST(PieceLayout, Layouts)
{
    struct
    {
        uint32_t piece_length;
        uint32_t pieces;
        std::vector<uint64_t> files;
        std::string layout;
        // The expected totals are full pieces for all but the last, plus what the last holds. In
        // the short case that is 2*4 + 0 = 8, though the file has only 5 bytes.
        uint64_t total;
    } cases[] = {
        {4, 3, {10}, "f0@0+4 | f0@4+4 | f0@8+2", 10},
        {4, 2, {3, 0, 5}, "f0@0+3 f2@0+1 | f2@1+4", 8},
        {4, 3, {4, 4, 2}, "f0@0+4 | f1@0+4 | f2@0+2", 10},
        {5, 3, {2, 2, 2, 2, 2, 2}, "f0@0+2 f1@0+2 f2@0+1 | f2@1+1 f3@0+2 f4@0+2 | f5@0+2", 12},
        {4, 1, {0, 0, 3}, "f2@0+3", 3},
        {4, 0, {5}, "", 0},
        // The metainfo promised more pieces than the files fill.
        {4, 3, {5}, "f0@0+4 | f0@4+1 |", 8},
    };
    for (const auto& c : cases)
    {
        std::vector<piece_info> layout = lay_out_pieces(c.piece_length, c.pieces, c.files);
        EXPECT_EQ(describe(layout), c.layout);
        EXPECT_EQ(layout_total_bytes(layout, c.piece_length), c.total);
    }
}

TEST(PieceLayout, LargeFilesUse64BitOffsets)
{
    const uint64_t five_gib = 5ull << 30;
    const uint32_t piece = 1u << 20;
    // 5*1024 pieces of 1 MiB fill the 5 GiB file exactly, so the one extra piece holds only the
    // second file's 100 bytes. Piece 5119 starts 1 MiB before 5 GiB, beyond 32 bits.
    std::vector<piece_info> layout = lay_out_pieces(piece, 5 * 1024 + 1, {five_gib, 100});
    EXPECT_EQ(layout[5 * 1024 - 1][0].offset, five_gib - piece);
    EXPECT_EQ(describe({layout.back()}), "f1@0+100");
    EXPECT_EQ(layout_total_bytes(layout, piece), five_gib + 100);
}

TEST(PieceLayout, BlocksAcrossFileBoundaries)
{
    // Piece 0 of files 3, 0, 5 with pieces of 6: f0@0+3 f2@0+3.
    piece_info piece = lay_out_pieces(6, 2, {3, 0, 5})[0];
    struct
    {
        uint32_t offset;
        uint32_t len;
        bool ok;
        std::string parts;
    } cases[] = {
        {0, 6, true, "f0@0+3 f2@0+3"},
        {2, 2, true, "f0@2+1 f2@0+1"},
        {3, 3, true, "f2@0+3"},
        {0, 3, true, "f0@0+3"},
        {1, 1, true, "f0@1+1"},
        {5, 1, true, "f2@2+1"},
        {4, 3, false, "f2@1+2"},
        {6, 1, false, ""},
        {0, 0, true, ""},
    };
    for (const auto& c : cases)
    {
        std::vector<block_part> parts;
        EXPECT_EQ(map_block(piece, c.offset, c.len, parts), c.ok) << c.offset << "+" << c.len;
        EXPECT_EQ(describe(parts), c.parts) << c.offset << "+" << c.len;
    }
}

TEST(PieceLayout, PieceBitsAreMostSignificantFirst)
{
    // Bit i lives in byte i/8 under mask 0x80 >> (i%8), so piece 9 sets 0x40 in byte 1.
    uint8_t bits[2] = {0, 0};
    set_piece_val(bits, 0, true);
    set_piece_val(bits, 9, true);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(bits[1], 0x40);
    EXPECT_TRUE(get_piece_val(bits, 9));
    EXPECT_FALSE(get_piece_val(bits, 8));
    set_piece_val(bits, 0, false);
    EXPECT_EQ(bits[0], 0);
}

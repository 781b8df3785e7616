// How a torrent's pieces lie over its data files, as plain data: each piece is
// the list of file segments it covers, in order. The storage reads, writes and
// hashes through this map; the helpers here answer the map questions (which
// bytes of which files a block covers, which pieces touch a file) without
// touching a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct file_info
{
    uint64_t offset = 0; // position in the file
    uint32_t size = 0;
    uint32_t file_index = 0;
};

using piece_info = std::vector<file_info>;

// Pieces of piece_length laid end to end over the files in order. A piece
// that runs out of files keeps what it found (the last piece is shorter);
// zero-length files get no segment. A single-file torrent is the one-file
// case.
std::vector<piece_info> lay_out_pieces(uint32_t piece_length, uint32_t total_pieces,
                                       const std::vector<uint64_t>& file_lengths);

uint64_t piece_size(const piece_info& piece);

// (pieces - 1) full pieces plus what the last one covers; 0 without pieces.
uint64_t layout_total_bytes(const std::vector<piece_info>& layout, uint32_t piece_length);

// The part of one file that a block covers.
struct block_part
{
    uint32_t file_index = 0;
    uint64_t file_offset = 0;
    uint32_t size = 0;
};

// The file parts of len bytes at offset within piece, in order; false when the
// range reaches beyond the piece's segments.
bool map_block(const piece_info& piece, uint32_t offset, uint32_t len, std::vector<block_part>& parts);

// Piece i is bit 7 - (i mod 8) of byte i / 8, as in the peer protocol.
inline bool get_piece_val(const uint8_t* bits, uint32_t i)
{
    return (bits[i / 8] >> (7 - i % 8)) & 1;
}

inline void set_piece_val(uint8_t* bits, uint32_t i, bool v)
{
    uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    bits[i / 8] = v ? static_cast<uint8_t>(bits[i / 8] | mask) : static_cast<uint8_t>(bits[i / 8] & ~mask);
}

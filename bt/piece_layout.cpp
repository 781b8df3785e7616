/*
 * Builds and queries the piece-to-file map. lay_out_pieces walks pieces and files together with
 * one file cursor, splitting each piece at file boundaries. map_block walks one piece's segments
 * to turn a block range into file ranges.
 */
#include "bt/piece_layout.h"

std::vector<piece_info> lay_out_pieces(uint32_t piece_length, uint32_t total_pieces,
                                       const std::vector<uint64_t>& file_lengths)
{
    std::vector<piece_info> layout(total_pieces);
    size_t file = 0;
    uint64_t offset = 0;
    for (piece_info& piece : layout)
    {
        // Example, piece_length 10 and files {4, 0, 13}: piece 0 gets {offset 0, 4, file 0} and
        // {offset 0, 6, file 2}, and piece 1 gets {offset 6, 7, file 2} before the files run out.
        uint64_t remaining = piece_length;
        while (file < file_lengths.size())
        {
            uint64_t available = file_lengths[file] - offset;
            if (remaining <= available)
            {
                piece.push_back({offset, static_cast<uint32_t>(remaining), static_cast<uint32_t>(file)});
                offset += remaining;
                break;
            }
            // A file with nothing left, such as a zero-length one, is passed without a segment.
            if (available > 0)
                piece.push_back({offset, static_cast<uint32_t>(available), static_cast<uint32_t>(file)});
            ++file;
            offset = 0;
            remaining -= available;
        }
    }
    return layout;
}

uint64_t piece_size(const piece_info& piece)
{
    uint64_t size = 0;
    for (const file_info& seg : piece)
        size += seg.size;
    return size;
}

uint64_t layout_total_bytes(const std::vector<piece_info>& layout, uint32_t piece_length)
{
    if (layout.empty())
        return 0;
    // Assumes every piece but the last is full.
    return static_cast<uint64_t>(layout.size() - 1) * piece_length + piece_size(layout.back());
}

bool map_block(const piece_info& piece, uint32_t offset, uint32_t len, std::vector<block_part>& parts)
{
    parts.clear();
    uint64_t seg_start = 0; // offset of the current segment within the piece
    uint64_t pos = offset;
    uint64_t left = len;
    // Example: segments {file 0 at 100, 4 bytes} and {file 2 at 0, 6 bytes} with offset 2 and len
    // 5 give {0, 102, 2}, then {2, 0, 3}.
    for (const file_info& seg : piece)
    {
        if (left == 0)
            break;
        uint64_t seg_end = seg_start + seg.size;
        if (pos < seg_end)
        {
            uint64_t within = pos - seg_start;
            // Takes what is left of the segment or of the block, whichever is smaller.
            uint64_t n = seg_end - pos < left ? seg_end - pos : left;
            parts.push_back({seg.file_index, seg.offset + within, static_cast<uint32_t>(n)});
            pos += n;
            left -= n;
        }
        seg_start = seg_end;
    }
    return left == 0;
}

/*
 * Turns xwd screen dumps into RGB pixel buffers, writes such buffers as PNG files, and pastes one
 * buffer onto another. read_xwd reads big-endian header words, skips the header and the colour
 * map, and pulls out each channel through the masks the dump declares. write_png assembles the PNG
 * by hand, with zlib supplying both the compression and each chunk's CRC. paste copies pixels and
 * drops any that fall outside the target.
 */
#include "tests/app/xwd_image.h"

#include <cstdio>
#include <zlib.h>

namespace
{
// Counts the trailing zero bits of mask, so that (v & mask) >> shift brings the channel down to
// bit 0. For example, 0xff0000 gives 16. A zero mask gives 0.
int shift_of(uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1))
    {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Appends v most significant byte first, the order used by PNG integers.
void put32(std::string& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out += static_cast<char>((v >> s) & 0xff);
}

// Writes one PNG chunk: the data length, then the type and data, then a CRC taken over the type
// and data but not the length. type must have four characters.
void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out,
          static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
} // namespace

bool read_xwd(const std::string& bytes, rgb_image& out)
{
    // Reads the i-th 32-bit big-endian header word. The largest index used, 19, stays within the
    // 100 bytes checked below.
    const auto field = [&](size_t i) -> uint32_t
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    if (bytes.size() < 100)
        return false;
    const uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7);
    const uint32_t bpp = field(11), line = field(12), ncolors = field(19);
    const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
    // Pixels start after the header, whose size is word 0, and the colour map, which takes 12
    // bytes an entry. For example, a header of 100 with 256 colours puts them at 100 + 3072 =
    // 3172.
    const size_t offset = header + size_t(ncolors) * 12;
    const size_t step = bpp / 8;
    // Only 24 or 32 bits a pixel are accepted. A row of line bytes must hold width pixels, and all
    // height rows must fit in bytes.
    if ((bpp != 24 && bpp != 32) || line < width * step || bytes.size() < offset + size_t(line) * height)
        return false;
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const unsigned char* p =
                reinterpret_cast<const unsigned char*>(bytes.data()) + offset + size_t(y) * line + x * step;
            uint32_t v = 0;
            for (size_t i = 0; i < step; ++i)
                v |= uint32_t(p[i]) << (8 * (byte_order == 0 ? i : step - 1 - i));
            uint8_t* px = &out.rgb[(size_t(y) * width + x) * 3];
            // With a green mask of 0x00ff00 and v = 0x123456, green comes out as 0x34.
            px[0] = static_cast<uint8_t>((v & red_mask) >> shift_of(red_mask));
            px[1] = static_cast<uint8_t>((v & green_mask) >> shift_of(green_mask));
            px[2] = static_cast<uint8_t>((v & blue_mask) >> shift_of(blue_mask));
        }
    return true;
}

bool write_png(const rgb_image& image, const std::string& path)
{
    // Each row begins with its filter type, 0: none.
    std::string raw;
    raw.reserve((size_t(image.width) * 3 + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y)
    {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&image.rgb[size_t(y) * image.width * 3]), size_t(image.width) * 3);
    }
    // compressBound gives the most that compress2 can produce, so the buffer is large enough.
    // compress2 then sets packed_size to the real length, which is used to trim the buffer.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, image.width);
    put32(header, image.height);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    // The file is opened only after encoding, so a failed compression leaves no file. Success
    // needs both a full write and a clean close.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

// Skips each pixel whose target row or column is outside image, so a negative x or y, or a piece
// larger than image, still copies the overlapping part. The long arithmetic keeps negative offsets
// comparing correctly.
void paste(rgb_image& image, const rgb_image& piece, int x, int y)
{
    for (uint32_t row = 0; row < piece.height; ++row)
    {
        const long ty = long(y) + row;
        if (ty < 0 || ty >= long(image.height))
            continue;
        for (uint32_t col = 0; col < piece.width; ++col)
        {
            const long tx = long(x) + col;
            if (tx < 0 || tx >= long(image.width))
                continue;
            const uint8_t* from = &piece.rgb[(size_t(row) * piece.width + col) * 3];
            uint8_t* to = &image.rgb[(size_t(ty) * image.width + size_t(tx)) * 3];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

// Screenshots of the real program taken from outside: a dump that xwd
// writes (ZPixmap of 3 or 4 bytes a pixel, as on the true-colour test
// display) read into RGB pixels, and those written as a PNG file, with zlib
// alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgb_image
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // 3 bytes a pixel, rows top to bottom
};

// False for a dump of another form or one cut short.
bool read_xwd(const std::string& bytes, rgb_image& out);
bool write_png(const rgb_image& image, const std::string& path);
// Copies piece onto image with its top left corner at (x, y), clipped.
void paste(rgb_image& image, const rgb_image& piece, int x, int y);

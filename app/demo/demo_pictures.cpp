/*
 * Draws the demo's images pixel by pixel into wxImage objects. Every drawing step goes through
 * put, which drops off-image coordinates and blends a colour over what is already there. Because
 * of this blending, each picture is painted back to front: background gradient, then disc, then
 * border, then lettering. Lettering looks characters up in the built-in 5 x 7 glyph table and
 * scales each lit cell into a square block of pixels.
 */
#include "app/demo/demo_pictures.h"

#include <cmath>

namespace
{
struct glyph
{
    char ch;
    // Seven rows of five characters each, where '#' marks a lit cell.
    const char* rows[7];
};

// 5 x 7 capitals, digits and a little punctuation.
const glyph FONT[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

// Lower-case letters map to capitals. Any character not in the table gives nullptr, and draw_text
// then leaves a blank cell of the same width.
const glyph* find_glyph(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    for (const glyph& g : FONT)
    {
        if (g.ch == c)
            return &g;
    }
    return nullptr;
}

struct rgb
{
    double r, g, b;
};

// Blends colour c into the pixel with weight alpha, after clamping each channel to 0..255. For
// example, old 100 and v 300 at alpha 0.5 give 100*0.5 + 255*0.5 = 177.5, which rounds to 178.
void put(wxImage& img, int x, int y, rgb c, double alpha = 1.0)
{
    if (x < 0 || y < 0 || x >= img.GetWidth() || y >= img.GetHeight())
        return;
    auto mix = [alpha](unsigned char old, double v) {
        return static_cast<unsigned char>(std::lround(old * (1 - alpha) + std::fmin(255.0, std::fmax(0.0, v)) * alpha));
    };
    img.SetRGB(x, y, mix(img.GetRed(x, y), c.r), mix(img.GetGreen(x, y), c.g), mix(img.GetBlue(x, y), c.b));
}

int text_width(const std::string& text, int scale)
{
    // Each character takes 6 cells (5 for the glyph and 1 for the gap), and the trailing gap is
    // dropped. For example, "OMBRIX" at scale 3 gives 6*6*3 - 3 = 105 pixels.
    return static_cast<int>(text.size()) * 6 * scale - scale;
}

// Lettering with a one-pixel dark shadow so it reads on any background.
void draw_text(wxImage& img, const std::string& text, int x, int y, int scale, rgb colour)
{
    // Pass 0 draws the shadow shifted one pixel right and down. Pass 1 then draws the colour on
    // top at the true position.
    for (int pass = 0; pass < 2; ++pass)
    {
        int dx = pass == 0 ? 1 : 0;
        rgb c = pass == 0 ? rgb{10, 10, 20} : colour;
        int pen = x;
        for (char ch : text)
        {
            if (const glyph* g = find_glyph(ch))
            {
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[row][col] == '#')
                            for (int sy = 0; sy < scale; ++sy)
                                for (int sx = 0; sx < scale; ++sx)
                                    put(img, pen + col * scale + sx + dx, y + row * scale + sy + dx, c);
            }
            pen += 6 * scale;
        }
    }
}

void draw_centred(wxImage& img, const std::string& text, int y, int max_scale, rgb colour)
{
    int scale = max_scale;
    // The scale shrinks until the text fits within the width minus an 8-pixel margin, but it never
    // goes below 1. For example, a 12-character title is 213 pixels wide at scale 3, which exceeds
    // 192, so scale 2 is used: 142 pixels wide, drawn at x = 29.
    while (scale > 1 && text_width(text, scale) > img.GetWidth() - 8)
        --scale;
    draw_text(img, text, (img.GetWidth() - text_width(text, scale)) / 2, y, scale, colour);
}

void vertical_gradient(wxImage& img, rgb top, rgb bottom)
{
    for (int y = 0; y < img.GetHeight(); ++y)
    {
        // t runs from 0 on the top row to 1 on the bottom row.
        double t = static_cast<double>(y) / (img.GetHeight() - 1);
        rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
        for (int x = 0; x < img.GetWidth(); ++x)
            put(img, x, y, c);
    }
}

// A laserdisc seen from above: silver with a rainbow sheen and a centre hole.
void draw_disc(wxImage& img, double cx, double cy, double radius)
{
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
        {
            double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
            // Pixels beyond the rim, or inside the centre hole (12% of the radius), are left
            // alone.
            if (d > radius + 1 || d < radius * 0.12)
                continue;
            // Full weight inside the rim, fading to nothing across the last pixel past the radius,
            // which softens the edge.
            double edge = std::fmin(1.0, radius + 1 - d);
            // The hub, between 12% and 30% of the radius, is flat grey.
            if (d < radius * 0.3)
            {
                put(img, x, y, {70, 70, 80}, edge);
                continue;
            }
            double angle = std::atan2(dy, dx);
            // The sheen peaks at angles 0 and pi (left and right of the centre) and vanishes
            // straight above and below.
            double sheen = 0.5 + 0.5 * std::cos(2 * angle);
            rgb c{170 + 70 * sheen * std::sin(angle * 3 + 0.0), 170 + 70 * sheen * std::sin(angle * 3 + 2.1),
                  180 + 70 * sheen * std::sin(angle * 3 + 4.2)};
            // Brightness ripples by up to 10% with distance from the centre, suggesting grooves.
            double groove = 0.9 + 0.1 * std::sin(d * 1.7);
            put(img, x, y, {c.r * groove, c.g * groove, c.b * groove}, edge);
        }
}

// Paints two-pixel-thick edges on all four sides.
void frame_border(wxImage& img, rgb colour)
{
    for (int x = 0; x < img.GetWidth(); ++x)
        for (int t = 0; t < 2; ++t)
        {
            put(img, x, t, colour);
            put(img, x, img.GetHeight() - 1 - t, colour);
        }
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int t = 0; t < 2; ++t)
        {
            put(img, t, y, colour);
            put(img, img.GetWidth() - 1 - t, y, colour);
        }
}

// The colour scheme follows from the title, so every game looks different
// but the same game always looks the same.
rgb scheme_colour(const std::string& title)
{
    // Each byte is XORed in and then multiplied, so any change in the title changes h. Equal
    // titles always give equal colours.
    unsigned h = 2166136261u;
    for (unsigned char c : title)
        h = (h ^ c) * 16777619u;
    double hue = (h % 360) * M_PI / 180.0;
    // The three channels are the hue's cosine phase-shifted by a third of a turn each. For
    // example, h % 360 = 0 gives about (230, 65, 65).
    return {120 + 110 * std::cos(hue), 120 + 110 * std::cos(hue - 2.094), 120 + 110 * std::cos(hue + 2.094)};
}

const int PICTURE_W = 200;
const int PICTURE_H = 150;
} // namespace

wxImage game_picture(const std::string& title)
{
    wxImage img(PICTURE_W, PICTURE_H);
    rgb accent = scheme_colour(title);
    vertical_gradient(img, {accent.r * 0.35, accent.g * 0.35, accent.b * 0.35}, {8, 8, 16});
    draw_disc(img, PICTURE_W / 2.0, 60, 46);
    frame_border(img, accent);
    draw_centred(img, title, 118, 3, {250, 245, 230});
    return img;
}

wxImage blank_picture()
{
    wxImage img(PICTURE_W, PICTURE_H);
    vertical_gradient(img, {40, 40, 48}, {16, 16, 22});
    frame_border(img, {70, 70, 80});
    draw_centred(img, "NO PICTURE", 68, 2, {120, 120, 130});
    return img;
}

wxImage logo_picture()
{
    // The logo is a strip 44 pixels high, with the disc at its left and the lettering to its
    // right.
    wxImage img(PICTURE_W, 44);
    vertical_gradient(img, {20, 24, 60}, {4, 4, 16});
    draw_disc(img, 22, 22, 18);
    draw_text(img, "OMBRIX", 48, 6, 3, {255, 210, 80});
    draw_text(img, "LOADER", 50, 30, 1, {200, 200, 230});
    return img;
}

wxImage donate_picture()
{
    wxImage img(110, 28);
    img.InitAlpha();
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
        {
            // Rounded corners: transparent outside a radius-8 rectangle.
            double cx = std::fmin(std::fmax(x, 8), img.GetWidth() - 9),
                   cy = std::fmin(std::fmax(y, 8), img.GetHeight() - 9);
            double d = std::hypot(x - cx, y - cy);
            img.SetAlpha(x, y, static_cast<unsigned char>(std::lround(255 * std::fmin(1.0, std::fmax(0.0, 8.5 - d)))));
            double t = static_cast<double>(y) / img.GetHeight();
            img.SetRGB(x, y, static_cast<unsigned char>(250 - 40 * t), static_cast<unsigned char>(200 - 50 * t),
                       static_cast<unsigned char>(60 - 30 * t));
        }
    // "DONATE!" is 82 pixels wide at scale 2, so it is drawn at x = 14. The lettering changes only
    // RGB, so the rounded alpha shape stays as set above.
    draw_centred(img, "DONATE!", 7, 2, {60, 30, 0});
    return img;
}

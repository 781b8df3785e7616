// A 5 x 7 pixel font for the capital letters, enough for the grabber's
// instructions without a font library.
#pragma once

const int GLYPH_W = 5;
const int GLYPH_H = 7;

// Rows top to bottom, '#' for a set pixel; null for a character without a
// glyph (drawn as a space).
const char* const* glyph_rows(char c);

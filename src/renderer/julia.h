// The Julia layer: the bottom layer of every icon frame.
#pragma once

#include <array>
#include <cstdint>

#include "renderer/pixels.h"

namespace fracticon {

// Eight colours indexed by how many of seven Julia steps stayed bounded.
using Palette = std::array<PixelWord, 8>;

// The palette at tick t: entry 0 transparent, 7 opaque near-black, 1 to 6 cycling with time.
Palette julia_palette(std::int32_t t);

// The straightforward one-pixel-at-a-time field: counts, for each pixel of the upper half, how many
// of seven steps of z <- z^2 + c stay inside the disc of radius 2, and writes pal[count] to the
// pixel and to its partner turned through 180 degrees. c = ((cr - 64) + (ci - 64) i) / 64.
void julia_field_reference(int ci, int cr, const Palette& pal, std::uint8_t* pixels);

// The escape count of one starting point: the number of the seven steps that stay strictly inside.
int julia_escape_count(float x0, float y0, float c_re, float c_im);

}  // namespace fracticon

// Fills every pixel of the icon pixel buffer: palette from a fresh clock reading, field for c.
void julia(int ci, int cr, std::uint8_t* pixels);

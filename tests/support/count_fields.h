// What the Julia field tests draw with and into: a palette whose words are the escape counts, so a
// field shows (and a mismatch reports) the count each pixel got, and a buffer whose pixels all hold
// a word no palette has, so a pixel the field did not write shows as such.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/julia.h"
#include "renderer/pixels.h"

namespace fracticon::testing {

inline constexpr Palette kCountPalette = {0, 1, 2, 3, 4, 5, 6, 7};

inline constexpr PixelWord kUnwritten = 0xDEADBEEF;

// A 128 x 128 frame's bytes, each pixel kUnwritten.
inline std::vector<std::uint8_t> unwritten_buffer() {
  std::vector<std::uint8_t> pixels(kIconBytes);
  for (int offset = 0; offset < kIconBytes; offset += 4) store_pixel(&pixels[offset], kUnwritten);
  return pixels;
}

}  // namespace fracticon::testing

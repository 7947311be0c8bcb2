// Pixel words and the two pixel buffers the renderer works on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace fracticon {

// One pixel as 0xRRGGBBAA, red in the most significant byte. In memory its bytes stand in the order
// R, G, B, A, whatever the machine's byte order. Colour bytes are premultiplied by alpha.
using PixelWord = std::uint32_t;

// The icon pixel buffer: 128 rows of 128 pixel words, row 0 at the top, 512 bytes per row.
inline constexpr int kIconSide = 128;
inline constexpr int kIconRowBytes = 4 * kIconSide;
inline constexpr int kIconBytes = kIconRowBytes * kIconSide;

// The text bitmap: 18 rows of 1280 pixel words, top row first, 5120 bytes per row.
inline constexpr int kTextColumns = 1280;
inline constexpr int kTextRows = 18;
inline constexpr int kTextRowBytes = 4 * kTextColumns;
inline constexpr int kTextBytes = kTextRowBytes * kTextRows;

// The native 32-bit value whose bytes in memory are those of the pixel word (R, G, B, A).
constexpr std::uint32_t in_memory_order(PixelWord word) {
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap32(word);
  } else {
    return word;
  }
}

inline void store_pixel(std::uint8_t* at, PixelWord word) {
  const std::uint32_t bytes = in_memory_order(word);
  std::memcpy(at, &bytes, sizeof bytes);
}

inline PixelWord load_pixel(const std::uint8_t* at) {
  std::uint32_t bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return in_memory_order(bytes);
}

// Byte offset of pixel (row, column) in the icon pixel buffer.
constexpr int icon_offset(int row, int column) { return kIconRowBytes * row + 4 * column; }

}  // namespace fracticon

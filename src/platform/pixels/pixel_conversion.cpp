#include "platform/pixels/pixel_conversion.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/pixels/avx2_clones.h"

namespace fracticon::platform {
namespace {

// unpremultiplied[alpha][c] = round(c * 255 / alpha) for c <= alpha: a table instead of a division
// per channel, since this runs for every pixel of every frame.
struct UnpremultiplyTable {
  std::array<std::array<std::uint8_t, 256>, 256> value{};
  UnpremultiplyTable() {
    for (int alpha = 1; alpha < 256; ++alpha) {
      for (int c = 0; c <= alpha; ++c)
        value[alpha][c] = static_cast<std::uint8_t>((c * 255 + alpha / 2) / alpha);
    }
  }
};

// keep[alpha][b] = round(b * (255 - alpha) / 255): how much of a background channel b shows
// through.
struct CoverageTable {
  std::array<std::array<std::uint8_t, 256>, 256> value{};
  CoverageTable() {
    for (int alpha = 0; alpha < 256; ++alpha) {
      for (int b = 0; b < 256; ++b)
        value[alpha][b] = static_cast<std::uint8_t>((b * (255 - alpha) + 127) / 255);
    }
  }
};

const UnpremultiplyTable& unpremultiply() {
  static const UnpremultiplyTable table;
  return table;
}

const CoverageTable& coverage() {
  static const CoverageTable table;
  return table;
}

std::uint32_t straight(const UnpremultiplyTable& table, const std::uint8_t* p) {
  const std::uint8_t alpha = std::max({p[0], p[1], p[2], p[3]});
  const auto& row = table.value[alpha];
  return std::uint32_t{alpha} << 24 | std::uint32_t{row[p[0]]} << 16 |
         std::uint32_t{row[p[1]]} << 8 | row[p[2]];
}

}  // namespace

std::uint32_t to_straight_argb(const std::uint8_t* rgba) { return straight(unpremultiply(), rgba); }

void to_straight_argb(const std::uint8_t* rgba, std::uint32_t* argb, int count) {
  const UnpremultiplyTable& table = unpremultiply();
  for (int i = 0; i < count; ++i) argb[i] = straight(table, rgba + 4 * i);
}

// One byte swap a word on little-endian machines. Built with AVX2 too where the processor has it,
// where the loop becomes one shuffle per eight words (a tenth of the plain loop's time).
FRACTICON_AVX2_CLONES void to_network_order(const std::uint32_t* __restrict argb,
                                            std::uint32_t* __restrict out, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = std::endian::native == std::endian::little ? __builtin_bswap32(argb[i]) : argb[i];
  }
}

Rgb composite_over(const std::uint8_t* rgba, Rgb background) {
  const auto& keep = coverage().value[rgba[3]];
  const auto channel = [&](int c, int shift) -> Rgb {
    return std::min(255, c + keep[(background >> shift) & 0xFF]) << shift;
  };
  return channel(rgba[0], 16) | channel(rgba[1], 8) | channel(rgba[2], 0);
}

}  // namespace fracticon::platform

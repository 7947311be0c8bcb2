/*
 * Spreads each source pixel's colour, with the background its alpha lets through, over the output
 * pixels it overlaps, in proportion to the shared area.
 */
#include "support/icon_reference.h"

#include <algorithm>

namespace fracticon::testing {

std::array<int, 3> over_black(std::uint32_t argb) {
  const int alpha = static_cast<int>(argb >> 24);
  std::array<int, 3> rgb{};
  for (int c = 0; c < 3; ++c) {
    // Adding 127 rounds to nearest: a channel of 1 gives 254 / 255 = 0 at alpha 127 and 255 / 255
    // = 1 at alpha 128.
    rgb[c] = (static_cast<int>((argb >> (16 - 8 * c)) & 0xFF) * alpha + 127) / 255;
  }
  return rgb;
}

std::vector<std::array<double, 3>> icon_over_black(const std::uint32_t* icon, int side) {
  return icon_over(icon, side, 0);
}

std::vector<std::array<double, 3>> icon_over(const std::uint32_t* icon, int side,
                                             std::uint32_t background) {
  constexpr int kSide = 128;
  std::vector<std::array<double, 3>> out(side * side, {0, 0, 0});
  const double step = double(kSide) / side;
  // Length shared along one axis, in source pixels; the clamp keeps disjoint spans from going
  // negative.
  const auto overlap = [&](int source, int target) {
    return std::max(
        0.0, std::min(source + 1.0, (target + 1) * step) - std::max(double(source), target * step));
  };
  for (int sy = 0; sy < kSide; ++sy) {
    for (int sx = 0; sx < kSide; ++sx) {
      const std::uint32_t word = icon[kSide * sy + sx];
      const auto rgb = over_black(word);
      const double through = 1 - (word >> 24) / 255.0;  // of the background
      // The inclusive bound may visit a pixel that is merely touched: at side 64, sy = 1 reaches
      // oy = 1, with overlap 0.
      for (int oy = static_cast<int>(sy / step); oy < side && oy <= (sy + 1) / step; ++oy) {
        for (int ox = static_cast<int>(sx / step); ox < side && ox <= (sx + 1) / step; ++ox) {
          // Dividing by the output pixel's area makes its weights sum to 1: at side 64, four of
          // 1/4.
          const double weight = overlap(sx, ox) * overlap(sy, oy) / (step * step);
          for (int c = 0; c < 3; ++c) {
            const double b = (background >> (16 - 8 * c)) & 0xFF;
            out[side * oy + ox][c] += weight * (rgb[c] + through * b);
          }
        }
      }
    }
  }
  return out;
}

}  // namespace fracticon::testing

#include "platform/icon_scaling.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pixel_conversion.h"

namespace fracticon::platform {
namespace {

std::vector<std::uint8_t> filled(int side, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < side * side; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  return pixels;
}

// A flat picture stays that picture at every size, colour above alpha included (the frame's
// light text is such a pixel), and then converts as the full-size icon does.
TEST(IconScaling, FlatPicturesKeepTheirPixelAtEverySize) {
  const std::array<std::uint8_t, 4> pixels[] = {
      {0, 0, 0, 0}, {255, 255, 255, 255}, {159, 159, 255, 128}, {40, 10, 200, 0}};
  for (const auto& rgba : pixels) {
    for (int side : {22, 16, 64, 128}) {
      SCOPED_TRACE(side);
      std::vector<std::uint32_t> out(side * side);
      downscale_to_straight_argb(filled(128, rgba).data(), 128, out.data(), side);
      for (std::uint32_t word : out) ASSERT_EQ(word, to_straight_argb(rgba.data()));
    }
  }
}

// Each output pixel is the mean of exactly the area it covers: 128 -> 22 puts 5 9/11 input
// pixels under each output pixel, so one bright column at the seam of two output pixels splits
// between them by its overlap, and the total light is kept.
TEST(IconScaling, WeighsTheCoveredAreaExactly) {
  std::vector<std::uint8_t> in = filled(128, {0, 0, 0, 0});
  // Column 5 lies 9/11 under output column 0 and 2/11 under output column 1.
  for (int row = 0; row < 128; ++row) {
    for (int c = 0; c < 4; ++c) in[4 * (128 * row + 5) + c] = 242;
  }
  std::vector<std::uint8_t> out(4 * 22 * 22);
  downscale_premultiplied(in.data(), 128, out.data(), 22);
  // Output column 0: 242 * (9/11 of a pixel) / (128/22 pixels) = 242 * 9 * 22 / (11 * 128).
  for (int row = 0; row < 22; ++row) {
    EXPECT_EQ(out[4 * (22 * row + 0)], 34) << row;  // round(34.03)
    EXPECT_EQ(out[4 * (22 * row + 1)], 8) << row;   // round(7.56)
    EXPECT_EQ(out[4 * (22 * row + 2)], 0) << row;
  }
}

}  // namespace
}  // namespace fracticon::platform

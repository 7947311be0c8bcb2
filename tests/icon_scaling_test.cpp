#include "platform/pixels/icon_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/pixels/pixel_conversion.h"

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

// The area mean, pixel by pixel from the overlap of each input and output pixel, in units of
// 1 / (in_side * out_side) of an input pixel's side.
std::vector<std::uint8_t> area_mean(const std::vector<std::uint8_t>& in, int in_side,
                                    int out_side) {
  const auto overlap = [&](int s, int o) {
    const int begin = std::max(s * out_side, o * in_side);
    const int end = std::min((s + 1) * out_side, (o + 1) * in_side);
    return std::max(0, end - begin);
  };
  const long total = static_cast<long>(in_side) * in_side;
  std::vector<std::uint8_t> out(4 * out_side * out_side);
  for (int oy = 0; oy < out_side; ++oy) {
    for (int ox = 0; ox < out_side; ++ox) {
      for (int c = 0; c < 4; ++c) {
        long sum = 0;
        for (int y = 0; y < in_side; ++y) {
          for (int x = 0; x < in_side; ++x) {
            sum +=
                static_cast<long>(overlap(y, oy)) * overlap(x, ox) * in[4 * (in_side * y + x) + c];
          }
        }
        out[4 * (out_side * oy + ox) + c] = static_cast<std::uint8_t>((sum + total / 2) / total);
      }
    }
  }
  return out;
}

// Noise, the hardest case for the sums: every output byte equals the rounded area mean, for the
// tray's sizes and for sides that share no factor, up to the largest input side (257 x 255 is the
// most a 16-bit partial sum holds).
TEST(IconScaling, EveryByteIsTheRoundedAreaMean) {
  std::mt19937 random(9);
  const std::pair<int, int> sizes[] = {{128, 22}, {128, 16}, {128, 64}, {128, 1}, {37, 23},
                                       {257, 22}, {257, 3},  {5, 5},    {2, 1},   {74, 37}};
  for (const auto& [in_side, out_side] : sizes) {
    SCOPED_TRACE(testing::Message() << in_side << " -> " << out_side);
    std::vector<std::uint8_t> in(4 * in_side * in_side);
    for (auto& byte : in) byte = static_cast<std::uint8_t>(random());
    // The whole first output row saturated, where the sums peak.
    const int rows = std::min(in_side, in_side / out_side + 2);
    std::fill_n(in.begin(), 4 * in_side * rows, 255);
    std::vector<std::uint8_t> out(4 * out_side * out_side);
    downscale_premultiplied(in.data(), in_side, out.data(), out_side);
    EXPECT_EQ(out, area_mean(in, in_side, out_side));
  }
}

// Every instruction set the scaling was compiled for gives the rounded area mean: halvings whose
// rows end in a part vector (74 -> 37, 34 -> 17) and the general filter, on noise with a saturated
// first output row.
TEST(IconScaling, EveryInstructionSetGivesTheAreaMean) {
  std::mt19937 random(11);
  const std::pair<int, int> sizes[] = {{128, 64}, {74, 37},  {34, 17}, {6, 3},
                                       {128, 22}, {128, 16}, {37, 23}, {257, 22}};
  for (const auto& [in_side, out_side] : sizes) {
    std::vector<std::uint8_t> in(4 * in_side * in_side);
    for (auto& byte : in) byte = static_cast<std::uint8_t>(random());
    std::fill_n(in.begin(), 4 * in_side * std::min(in_side, in_side / out_side + 2), 255);
    const std::vector<std::uint8_t> expected = area_mean(in, in_side, out_side);
    for (const ConversionTarget& target : conversion_targets()) {
      SCOPED_TRACE(testing::Message() << target.name << ", " << in_side << " -> " << out_side);
      std::vector<std::uint8_t> out(4 * out_side * out_side);
      on_conversion_target(
          target, [&] { downscale_premultiplied(in.data(), in_side, out.data(), out_side); });
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace fracticon::platform

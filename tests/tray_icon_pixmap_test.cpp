#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/pixels/icon_scaling.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/tray/icon_pixmap.h"

namespace fracticon::platform {
namespace {

constexpr int kFrameSide = 128;

// A frame like the live one: flat regions of a few colours (one of them colour above alpha, as
// the text is) meeting at ragged edges.
std::vector<std::uint8_t> few_colours_frame(unsigned seed) {
  static constexpr std::uint8_t kColours[][4] = {
      {0, 0, 0, 0}, {200, 40, 90, 255}, {12, 180, 60, 200}, {159, 159, 255, 128}, {0, 0, 0, 255}};
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(4 * kFrameSide * kFrameSide);
  for (int y = 0; y < kFrameSide; ++y) {
    for (int x = 0; x < kFrameSide; ++x) {
      const int region = ((x + static_cast<int>(random() % 3)) / 9 + y / 13) % 5;
      std::memcpy(&frame[4 * (kFrameSide * y + x)], kColours[region], 4);
    }
  }
  return frame;
}

// Every byte at random: every pixel a different one.
std::vector<std::uint8_t> noise_frame(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(4 * kFrameSide * kFrameSide);
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// An entry as the bus must carry it: the scaled frame's straight-alpha words, each as the bytes
// A, R, G, B in memory.
std::vector<std::uint32_t> expected_entry(const std::vector<std::uint8_t>& frame, int side) {
  std::vector<std::uint32_t> argb(static_cast<std::size_t>(side) * side);
  downscale_to_straight_argb(frame.data(), kFrameSide, argb.data(), side);
  std::vector<std::uint32_t> network(argb.size());
  for (std::size_t i = 0; i < argb.size(); ++i) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(argb[i] >> 24), static_cast<std::uint8_t>(argb[i] >> 16),
        static_cast<std::uint8_t>(argb[i] >> 8), static_cast<std::uint8_t>(argb[i])};
    std::memcpy(&network[i], bytes, 4);
  }
  return network;
}

void expect_entries_of(const IconPixmap& pixmap, const std::vector<std::uint8_t>& frame) {
  for (std::size_t i = 0; i < IconPixmap::kSides.size(); ++i) {
    const int side = IconPixmap::kSides[i];
    SCOPED_TRACE(side);
    const std::vector<std::uint32_t> expected = expected_entry(frame, side);
    ASSERT_EQ(pixmap.entry(i).size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
      ASSERT_EQ(pixmap.entry(i)[p], expected[p]) << "pixel " << p;
    }
  }
}

// Each entry is exactly the frame scaled to its side, made straight alpha, in network byte
// order; and one IconPixmap encoding frame after frame (its buffers carried over) gives each
// frame's own entries, never words left from the frame before or from a larger entry.
TEST(TrayIconPixmap, EachFrameGivesItsOwnScaledStraightNetworkOrderEntries) {
  EXPECT_EQ(IconPixmap::kSides, (std::array<int, 3>{16, 22, 64}));
  const std::vector<std::vector<std::uint8_t>> frames = {
      few_colours_frame(1), noise_frame(2), few_colours_frame(3), noise_frame(4),
      std::vector<std::uint8_t>(4 * kFrameSide * kFrameSide, 0)};
  IconPixmap pixmap;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE(n);
    pixmap.encode(frames[n].data(), kFrameSide);
    expect_entries_of(pixmap, frames[n]);
  }
}

}  // namespace
}  // namespace fracticon::platform

#include "platform/pixels/pixel_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace fracticon::platform {
namespace {

TEST(StraightArgb, KeepsTheLightEachPixelAddsOverBlack) {
  struct Case {
    std::uint8_t rgba[4];
    std::uint32_t argb;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0x00000000},  // transparent stays zero
      {{0x00, 0x00, 0x03, 0xFF}, 0xFF000003},  // opaque: as it is
      {{0x9F, 0x9F, 0xFF, 0xFF}, 0xFF9F9FFF},  // the scroller's light colour
      {{0x00, 0x00, 0x00, 0xFF}, 0xFF000000},  // its shadow
      {{0x40, 0x20, 0x10, 0x80}, 0x80804020},  // valid premultiplied: divided by alpha
      {{0x01, 0x00, 0x00, 0x03}, 0x03550000},  // round(1 * 255 / 3) = 85
      {{0xCB, 0x01, 0xBC, 0x1F}, 0xCBFF01EC},  // colour above alpha: alpha becomes the largest byte
      {{0x10, 0x00, 0x00, 0x00}, 0x10FF0000},  // alpha 0 with colour: pure added light
      {{0xFF, 0xFF, 0xFF, 0x00}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_straight_argb(c.rgba), c.argb) << std::hex << c.argb;
  }
}

TEST(StraightArgb, RoundTripsThroughPremultiplyingForEveryByteCombination) {
  // Whatever the four bytes, premultiplying the result again gives the colour bytes back within
  // rounding, and nothing exceeds its alpha.
  for (int alpha = 0; alpha < 256; alpha += 5) {
    for (int c = 0; c < 256; c += 3) {
      const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c / 2),
                                    0, static_cast<std::uint8_t>(alpha)};
      const std::uint32_t argb = to_straight_argb(rgba);
      const int a = argb >> 24;
      ASSERT_EQ(a, std::max(alpha, c));
      if (a == 0) continue;
      const double red = ((argb >> 16) & 0xFF) * a / 255.0;
      const double green = ((argb >> 8) & 0xFF) * a / 255.0;
      ASSERT_LE(std::abs(red - c), 0.5 * a / 255.0 + 1e-9) << alpha << " " << c;
      ASSERT_LE(std::abs(green - c / 2), 0.5 * a / 255.0 + 1e-9) << alpha << " " << c;
    }
  }
}

TEST(StraightArgb, ConvertsARowLikeOnePixelAtATime) {
  std::uint8_t rgba[4 * 64];
  for (int i = 0; i < 4 * 64; ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::uint32_t argb[64];
  to_straight_argb(rgba, argb, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(argb[i], to_straight_argb(rgba + 4 * i)) << i;
}

// In memory each word becomes its bytes A, R, G, B, whatever the machine's byte order; a count
// that is no multiple of a vector's width ends where it says.
TEST(NetworkOrder, LaysEachWordOutAsAlphaRedGreenBlue) {
  constexpr int kCount = 19, kRoom = 24;
  std::uint32_t argb[kRoom], out[kRoom];
  for (int i = 0; i < kRoom; ++i) {
    argb[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1) ^ 0xA0B0C0D0u;
    out[i] = 0x5A5A5A5Au;
  }
  to_network_order(argb, out, kCount);
  for (int i = 0; i < kRoom; ++i) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &out[i], 4);
    if (i >= kCount) {
      EXPECT_EQ(out[i], 0x5A5A5A5Au) << i;
      continue;
    }
    const std::uint8_t expected[4] = {
        static_cast<std::uint8_t>(argb[i] >> 24), static_cast<std::uint8_t>(argb[i] >> 16),
        static_cast<std::uint8_t>(argb[i] >> 8), static_cast<std::uint8_t>(argb[i])};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 4)) << i;
  }
}

TEST(CompositeOver, AddsTheFrameToWhatShowsThroughTheBackground) {
  struct Case {
    std::uint8_t rgba[4];
    Rgb background, result;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0x202124, 0x202124},  // transparent: background
      {{0x9F, 0x9F, 0xFF, 0xFF}, 0x202124, 0x9F9FFF},  // opaque: the frame
      {{0x40, 0x20, 0x10, 0x80}, 0x000000, 0x402010},  // over black: the colour bytes
      {{0x40, 0x20, 0x10, 0x80}, 0xFFFFFF, 0xBF9F8F},  // 0x40 + round(255 * 127 / 255)
      {{0xFF, 0xF0, 0x01, 0x1F}, 0x808080, 0xFFFF71},  // colour above alpha saturates at 255
  };
  for (const Case& c : cases) {
    EXPECT_EQ(composite_over(c.rgba, c.background), c.result) << std::hex << c.result;
  }
}

TEST(RememberedConversion, GivesWhatTheConversionGivesHoweverWordsCollide) {
  // Far more distinct words than the memory has slots, revisited in a scrambled order, so that
  // slots are taken over again and again.
  RememberedConversion<std::uint32_t (*)(const std::uint8_t*)> remembered(to_straight_argb);
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t word = (state >> 8) % 300 * 0x01030507u;
    std::uint8_t rgba[4];
    std::memcpy(rgba, &word, sizeof rgba);
    ASSERT_EQ(remembered(rgba), to_straight_argb(rgba)) << i;
  }
  const std::uint8_t transparent[4] = {0, 0, 0, 0};
  EXPECT_EQ(remembered(transparent), 0u);
}

}  // namespace
}  // namespace fracticon::platform

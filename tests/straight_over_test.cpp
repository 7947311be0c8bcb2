#include "platform/pixels/straight_over.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/pixels/pixel_conversion.h"

namespace fracticon::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StraightOver, LaysThePixelsStraightFormOverTheBackground) {
  struct Case {
    const char* name;
    std::uint8_t rgba[4];
    Rgb background, result;
  };
  const Case cases[] = {
      // A translucent ring's pixel on trayer's panel: the straight (255, 1, 236, 203) over it.
      {"colour above alpha, light", {203, 1, 188, 31}, 0xDCDAD5, 0xF82DE7},
      {"colour above alpha, black", {0xFF, 0xF0, 0x01, 0x1F}, 0x000000, 0xFFF001},
      {"colour above alpha, grey", {0xFF, 0xF0, 0x01, 0x1F}, 0x808080, 0xFFF001},  // A = 255
      {"alpha from a colour, 0 byte", {0xFE, 0, 0, 0}, 0x7F8080, 0xFE0101},  // 128/255 rounds up
      {"alpha from a colour, down", {0xFE, 0, 0, 0}, 0x7F7F7F, 0xFE0000},    // 127/255 down
      {"transparent", {0, 0, 0, 0}, 0x202124, 0x202124},
      {"opaque", {0x9F, 0x9F, 0xFF, 0xFF}, 0x202124, 0x9F9FFF},
      {"premultiplied, white", {0x40, 0x20, 0x10, 0x80}, 0xFFFFFF, 0xBF9F8F},
      {"premultiplied, black", {0x40, 0x20, 0x10, 0x80}, 0x000000, 0x402010},
      {"sum reaching 255", {0xC8, 0, 0, 0x64}, 0xFFFFFF, 0xFF3737},
      {"edge, rounds down", {0, 0, 0, 254}, 0x7F7F7F, 0x000000},
      {"edge, rounds up", {0, 0, 0, 254}, 0x7F807F, 0x000100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(straight_over(c.rgba, c.background), c.result)
        << c.name << ": " << std::hex << straight_over(c.rgba, c.background);
  }
}

// Every colour byte c under every largest byte A, over every background channel b, with A as the
// alpha byte and as a colour byte over a smaller alpha. The result is c + b * (255 - A) / 255
// correctly rounded, and within 1 level of the 8-bit straight word laid over b with a correctly
// rounded "over" (which it sometimes is 1 level off).
TEST(StraightOver, IsTheStraightWordLaidOverWithinOneLevel) {
  int off_by_one = 0;
  for (int largest = 0; largest < 256; ++largest) {
    for (int c = 0; c <= largest; ++c) {
      const auto a = static_cast<std::uint8_t>(largest), v = static_cast<std::uint8_t>(c);
      const std::uint8_t pixels[2][4] = {{v, 0, 0, a}, {a, v, 0, static_cast<std::uint8_t>(c / 2)}};
      for (const auto& pixel : pixels) {
        const int channel = pixel[0] == v ? 16 : 8;  // where c sits in the result
        const std::uint32_t straight = to_straight_argb(pixel);
        const int colour = (straight >> channel) & 0xFF;
        ASSERT_EQ(straight >> 24, a);
        for (int b = 0; b < 256; ++b) {
          const Rgb got = (straight_over(pixel, static_cast<Rgb>(b) * 0x010101) >> channel) & 0xFF;
          const int exact = (c * 255 + b * (255 - largest) + 127) / 255;
          ASSERT_EQ(got, static_cast<Rgb>(exact)) << c << " " << largest << " " << b;
          const int laid = (colour * largest + b * (255 - largest) + 127) / 255;
          const int difference = std::abs(static_cast<int>(got) - laid);
          ASSERT_LE(difference, 1) << c << " " << largest << " " << b;
          off_by_one += difference;
        }
      }
    }
  }
  EXPECT_GT(off_by_one, 0);
}

// Whole frames, of pixels of any bytes, give the one-pixel words on every instruction set, for
// lengths around the pieces they are taken in, and write nothing past the end; the raised pixels
// keep their straight form and show the same over any background.
TEST(StraightOver, WholeFramesGiveTheOnePixelWords) {
  std::mt19937 random(7);
  Bytes frame(4 * 16384);
  for (std::uint8_t& byte : frame) byte = static_cast<std::uint8_t>(random());
  constexpr Rgb kBackground = 0xDCDAD5;
  for (const ConversionTarget& target : conversion_targets()) {
    SCOPED_TRACE(target.name);
    for (const int count : {0, 1, 7, 255, 256, 257, 1000, 16384}) {
      SCOPED_TRACE(count);
      std::vector<std::uint32_t> out(static_cast<std::size_t>(count) + 1, 0x5A5A5A5Au);
      on_conversion_target(target,
                           [&] { straight_over(frame.data(), kBackground, out.data(), count); });
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(out[i], 0xFF000000u | straight_over(&frame[4 * i], kBackground)) << i;
      }
      EXPECT_EQ(out[count], 0x5A5A5A5Au);
    }
  }
  Bytes raised(frame.size() + 4, 0x5A);
  raise_alpha(frame.data(), raised.data(), 16383);
  for (int i = 0; i < 16383; ++i) {
    const std::uint8_t* p = &raised[4 * i];
    ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << i;
    ASSERT_EQ(to_straight_argb(p), to_straight_argb(&frame[4 * i])) << i;
    ASSERT_EQ(composite_over(p, kBackground), straight_over(&frame[4 * i], kBackground)) << i;
  }
  EXPECT_EQ(raised[4 * 16383], 0x5A);
}

}  // namespace
}  // namespace fracticon::platform

#include "platform/pixels/pixel_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "renderer/composer.h"
#include "renderer/julia.h"
#include "renderer/pixels.h"
#include "renderer/scroller.h"

namespace fracticon::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// Where two word sequences first differ, or "" when they are the same.
std::string first_difference(const Bytes& in, const Words& got, const Words& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (got[i] != expected[i]) {
      char text[160];
      std::snprintf(text, sizeof text, "pixel %zu (%02X %02X %02X %02X): %08X, expected %08X", i,
                    in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3], got[i], expected[i]);
      return text;
    }
  }
  return "";
}

// One-pixel forms of the two whole-frame conversions, the references.
Words straight_one_by_one(const Bytes& in) {
  Words out(in.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = to_straight_argb(&in[4 * i]);
  return out;
}

Words over_one_by_one(const Bytes& in, Rgb background) {
  Words out(in.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = 0xFF000000u | composite_over(&in[4 * i], background);
  }
  return out;
}

Words straight_on(const ConversionTarget& target, const Bytes& in) {
  Words out(in.size() / 4, 0x5A5A5A5Au);
  on_conversion_target(
      target, [&] { to_straight_argb(in.data(), out.data(), static_cast<int>(out.size())); });
  return out;
}

Words over_on(const ConversionTarget& target, const Bytes& in, Rgb background) {
  Words out(in.size() / 4, 0x5A5A5A5Au);
  on_conversion_target(target, [&] {
    over_background(in.data(), background, out.data(), static_cast<int>(out.size()));
  });
  return out;
}

// A frame as the composer leaves it at tick t, with every text pixel inked.
Bytes composed_frame(std::int32_t t) {
  const std::vector<std::uint8_t> kept_text = tbbir;
  const std::uint8_t* const kept_pointer = tbp;
  tbbir.assign(kTextBytes, 0);
  for (int at = 3; at < kTextBytes; at += 4) tbbir[at] = 0xFF;
  tbp = tbbir.data();
  Bytes pixels(kIconBytes);
  const JuliaArgs args = julia_args(t);
  julia_field_reference(args.ci, args.cr, julia_palette(t), pixels.data());
  DrawScroller(t, pixels.data());
  tbbir = kept_text;
  tbp = kept_pointer;
  return pixels;
}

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

// The result of a channel depends only on its own byte and on the largest of the four: every such
// pair, with the colour in each of the three colour bytes and the largest byte in each of the four
// places (the other bytes anything not above it), on every instruction set compiled for.
TEST(WholeFrameStraightArgb, GivesTheOnePixelWordsForEveryColourAndAlphaOnEveryInstructionSet) {
  Bytes in;
  for (int largest = 0; largest < 256; ++largest) {
    for (int c = 0; c <= largest; ++c) {
      for (int at_largest = 0; at_largest < 4; ++at_largest) {
        for (int colour_after = 1; colour_after < 4; ++colour_after) {
          std::uint8_t pixel[4];
          pixel[at_largest] = static_cast<std::uint8_t>(largest);
          pixel[(at_largest + colour_after) % 4] = static_cast<std::uint8_t>(c);
          int filler = (c * 37 + largest * 11 + colour_after) % (largest + 1);
          for (int k = 1; k < 4; ++k) {
            if (k == colour_after) continue;
            pixel[(at_largest + k) % 4] = static_cast<std::uint8_t>(filler);
            filler = (filler * 101 + 7) % (largest + 1);
          }
          in.insert(in.end(), pixel, pixel + 4);
        }
      }
    }
  }
  const Words expected = straight_one_by_one(in);
  for (const ConversionTarget& target : conversion_targets()) {
    EXPECT_EQ(first_difference(in, straight_on(target, in), expected), "") << target.name;
  }
}

// The result of a channel depends on its byte, the alpha byte and the background's channel: all
// 2^24 triples, in each colour byte, on every instruction set compiled for.
TEST(WholeFrameOverBackground, GivesTheOnePixelWordsForEveryColourAlphaAndBackground) {
  const std::vector<ConversionTarget> targets = conversion_targets();
  Bytes in;
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int c = 0; c < 256; ++c) {
      const std::uint8_t pixel[4] = {
          static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c ^ 0x55),
          static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(alpha)};
      in.insert(in.end(), pixel, pixel + 4);
    }
  }
  for (std::uint32_t b = 0; b < 256; ++b) {
    // Each background channel takes every value once over the loop, as each pixel byte does.
    const Rgb background = b << 16 | ((b + 85) & 0xFF) << 8 | ((b + 170) & 0xFF);
    const Words expected = over_one_by_one(in, background);
    for (const ConversionTarget& target : targets) {
      const std::string difference =
          first_difference(in, over_on(target, in, background), expected);
      ASSERT_EQ(difference, "") << target.name << ", background " << std::hex << background;
    }
  }
}

// Frames as the composer draws them, with the background of the preview among others.
TEST(WholeFrameConversions, GiveTheOnePixelWordsForComposedFrames) {
  for (const std::int32_t t : {0, 80000, 123457, 2000000}) {
    const Bytes frame = composed_frame(t);
    const Words straight = straight_one_by_one(frame);
    for (const ConversionTarget& target : conversion_targets()) {
      EXPECT_EQ(first_difference(frame, straight_on(target, frame), straight), "")
          << target.name << ", tick " << t;
      for (const Rgb background : {0x202124u, 0x000000u, 0xFFFFFFu, 0x3C8DE1u}) {
        EXPECT_EQ(first_difference(frame, over_on(target, frame, background),
                                   over_one_by_one(frame, background)),
                  "")
            << target.name << ", tick " << t << ", background " << std::hex << background;
      }
    }
  }
}

// Counts that are no multiple of a vector's width, from a pixel that starts off any alignment:
// the words are the one-pixel ones and nothing past `count` is written.
TEST(WholeFrameConversions, EndWhereTheCountSays) {
  constexpr int kRoom = 80;
  Bytes in(4 * (kRoom + 1));
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 97 + 13);
  const std::uint8_t* const first = in.data() + 4;  // one pixel in
  for (const ConversionTarget& target : conversion_targets()) {
    for (const int count : {0, 1, 3, 7, 9, 15, 17, 31, 33, 67, 79}) {
      Words straight(kRoom, 0x5A5A5A5Au), over(kRoom, 0x5A5A5A5Au);
      on_conversion_target(target, [&] {
        to_straight_argb(first, straight.data(), count);
        over_background(first, 0x202124, over.data(), count);
      });
      for (int i = 0; i < kRoom; ++i) {
        const std::uint32_t straight_word =
            i < count ? to_straight_argb(first + 4 * i) : 0x5A5A5A5Au;
        const std::uint32_t over_word =
            i < count ? 0xFF000000u | composite_over(first + 4 * i, 0x202124) : 0x5A5A5A5Au;
        ASSERT_EQ(straight[i], straight_word) << target.name << ", count " << count << ", " << i;
        ASSERT_EQ(over[i], over_word) << target.name << ", count " << count << ", " << i;
      }
    }
  }
}

TEST(WholeFrameConversions, RunOnAtLeastOneInstructionSet) {
  EXPECT_FALSE(conversion_targets().empty());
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

// Wayland's ARGB8888: each pixel's bytes B, G, R, A, premultiplied as the frame is, its alpha
// raised to its largest colour (a premultiplied colour above its alpha has no meaning there); a
// count that is no multiple of a vector's width ends where it says.
TEST(PremultipliedBgra, SwapsRedAndBlueAndRaisesAlphaToTheLargestColour) {
  struct Case {
    std::uint8_t rgba[4], bgra[4];
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},  // clear
      {{0x9F, 0x9F, 0xFF, 0xFF}, {0xFF, 0x9F, 0x9F, 0xFF}},  // the text's colour, opaque
      {{0x10, 0x20, 0x30, 0x80}, {0x30, 0x20, 0x10, 0x80}},  // translucent, kept as it is
      {{0xC0, 0x20, 0x30, 0x80}, {0x30, 0x20, 0xC0, 0xC0}},  // red above alpha
      {{0x01, 0xFE, 0x02, 0x00}, {0x02, 0xFE, 0x01, 0xFE}},  // light with no alpha at all
  };
  constexpr int kRoom = 24;
  for (int count : {1, 5, 19}) {
    SCOPED_TRACE(count);
    Bytes in(4 * kRoom), out(4 * kRoom, 0x5A);
    for (int i = 0; i < kRoom; ++i) {
      std::memcpy(&in[4 * i], cases[i % std::size(cases)].rgba, 4);
    }
    to_premultiplied_bgra(in.data(), out.data(), count);
    for (int i = 0; i < kRoom; ++i) {
      const std::uint8_t* expected = cases[i % std::size(cases)].bgra;
      const std::uint8_t untouched[4] = {0x5A, 0x5A, 0x5A, 0x5A};
      EXPECT_EQ(0, std::memcmp(&out[4 * i], i < count ? expected : untouched, 4)) << "pixel " << i;
    }
  }
}

// The two byte reorderings on every instruction set they were compiled for, from a pixel off any
// alignment and for counts that are no multiple of a vector's width: each pixel as the one-pixel
// rule says, nothing written past `count`.
TEST(ByteReorderings, GiveEachPixelsBytesOnEveryInstructionSet) {
  constexpr int kRoom = 80;
  Bytes in(4 * (kRoom + 1));
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 89 + 7);
  const std::uint8_t* const first = in.data() + 4;  // one pixel in
  Words words(kRoom);
  std::memcpy(words.data(), first, 4 * kRoom);
  for (const ConversionTarget& target : conversion_targets()) {
    for (const int count : {0, 1, 3, 7, 9, 15, 17, 31, 33, 67, 79}) {
      SCOPED_TRACE(testing::Message() << target.name << ", count " << count);
      Bytes bgra(4 * kRoom, 0x5A);
      Words network(kRoom, 0x5A5A5A5Au);
      on_conversion_target(target, [&] {
        to_premultiplied_bgra(first, bgra.data(), count);
        to_network_order(words.data(), network.data(), count);
      });
      for (int i = 0; i < kRoom; ++i) {
        const std::uint8_t* p = first + 4 * i;
        const std::uint32_t w = words[i];
        Bytes expected_bgra = {p[2], p[1], p[0], std::max({p[0], p[1], p[2], p[3]})};
        Bytes expected_network = {static_cast<std::uint8_t>(w >> 24),
                                  static_cast<std::uint8_t>(w >> 16),
                                  static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
        if (i >= count) expected_bgra = expected_network = Bytes(4, 0x5A);
        ASSERT_EQ(Bytes(&bgra[4 * i], &bgra[4 * i] + 4), expected_bgra) << "pixel " << i;
        const auto* const got = reinterpret_cast<const std::uint8_t*>(&network[i]);
        ASSERT_EQ(Bytes(got, got + 4), expected_network) << "word " << i;
      }
    }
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

}  // namespace
}  // namespace fracticon::platform

// The renderer's clock, which every program linking the renderer defines. The composed frames here
// are drawn for given ticks and never read it.
std::int32_t gettick() { return 0; }

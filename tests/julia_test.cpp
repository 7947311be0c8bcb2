/*
 * Checks the Julia picture step by step: a tick gives a point (julia_args) and eight colours
 * (julia_palette), and julia_field_reference turns a point into escape counts drawn through a
 * palette. The field tests pass kCountPalette, so a pixel's word is its count and can be held
 * against histograms, named pixels and a run in double precision. The last test sets the driven
 * clock before it calls julia, which takes its palette from that clock while its point comes from
 * the arguments.
 */
#include "renderer/julia.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "renderer/composer.h"
#include "support/count_fields.h"
#include "support/driven_clock.h"

namespace fracticon {
namespace {

using testing::kCountPalette;
using testing::unwritten_buffer;

// Starts from unwritten_buffer so that a pixel the field skips shows as a word of 8 or more, which
// the tests below reject.
std::vector<std::uint8_t> count_field(int ci, int cr) {
  std::vector<std::uint8_t> pixels = unwritten_buffer();
  julia_field_reference(ci, cr, kCountPalette, pixels.data());
  return pixels;
}

PixelWord pixel(const std::vector<std::uint8_t>& pixels, int row, int col) {
  return load_pixel(&pixels[icon_offset(row, col)]);
}

TEST(JuliaArgs, FollowTheTick) {
  struct Case {
    std::int32_t tick;
    int ci, cr;
  };
  for (const Case& c : {Case{55200, 24, 44}, Case{56000, 82, 24}, Case{100000, 84, 25}}) {
    const JuliaArgs args = julia_args(c.tick);
    EXPECT_EQ(args.ci, c.ci) << c.tick;
    EXPECT_EQ(args.cr, c.cr) << c.tick;
  }
}

// Samples the whole tick range in steps of 9973, about 430,000 ticks. The loop variable has 64
// bits because the last addition goes past INT32_MAX.
TEST(JuliaArgs, StayWithinSixteenToOneHundredTwelveForEveryTick) {
  for (std::int64_t tick = INT32_MIN; tick <= INT32_MAX; tick += 9973) {
    const JuliaArgs args = julia_args(static_cast<std::int32_t>(tick));
    ASSERT_GE(args.ci, 16) << tick;
    ASSERT_LE(args.ci, 112) << tick;
    ASSERT_GE(args.cr, 16) << tick;
    ASSERT_LE(args.cr, 112) << tick;
  }
}

TEST(JuliaPalette, MatchesKnownWordsAtTicks) {
  struct Case {
    std::int32_t tick;
    Palette pal;
  };
  const Case cases[] = {
      {55200,
       {0x00000000, 0xCB01BC1F, 0xEC108D3F, 0xFD315C5F, 0xFB5D307F, 0xE68E109F, 0xC1BD01BF,
        0x000003FF}},
      {56200,
       {0x00000000, 0x507A081F, 0x81AB013F, 0xB1D50D5F, 0xDAF22A7F, 0xF5FE559F, 0xFEF786BF,
        0x000003FF}},
      {100000,
       {0x00000000, 0x100D011F, 0x2F2B0C3F, 0x5B56295F, 0x8C87537F, 0xBCB7849F, 0xE2DEB4BF,
        0x000003FF}},
  };
  for (const Case& c : cases) {
    const Palette pal = julia_palette(c.tick);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(pal[n], c.pal[n]) << std::hex << c.tick << " entry " << n;
  }
}

TEST(JuliaPalette, AlphaBytesAreFixedAndColoursStayInRangeAtAnyTick) {
  for (std::int32_t tick : {INT32_MIN, -1, 0, 1, 55200, 123456789, INT32_MAX}) {
    const Palette pal = julia_palette(tick);
    EXPECT_EQ(pal[0], 0x00000000u);
    EXPECT_EQ(pal[7], 0x000003FFu);
    // The low byte is alpha and rises with the count: 255 * 1 / 8 = 31 (0x1F) for entry 1, up to
    // 191 (0xBF) for entry 6. The other three bytes move with the tick but must not reach 0.
    for (int n = 1; n <= 6; ++n) {
      EXPECT_EQ(pal[n] & 0xFF, static_cast<PixelWord>(255 * n / 8)) << tick;
      for (int shift : {8, 16, 24}) EXPECT_GE((pal[n] >> shift) & 0xFF, 1u) << tick;
    }
  }
}

TEST(JuliaField, EscapeCountHistogramsMatch) {
  struct Case {
    int ci, cr;
    std::array<int, 8> counts;
  };
  // Each row adds up to 128 * 128 = 16384 pixels. Every entry is even, because a pixel and its
  // copy turned by half a circle share one count.
  const Case cases[] = {
      {64, 64, {10042, 1874, 720, 302, 146, 68, 48, 3184}},
      {112, 64, {10270, 2104, 926, 510, 330, 224, 178, 1842}},
      {64, 112, {10266, 2228, 1712, 1190, 548, 244, 116, 80}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> pixels = count_field(c.ci, c.cr);
    std::array<int, 8> counts{};
    for (int offset = 0; offset < kIconBytes; offset += 4) {
      const PixelWord word = load_pixel(&pixels[offset]);
      // Has to stop the test before the next line, where the word is the index into eight
      // counters.
      ASSERT_LT(word, 8u) << "pixel at byte " << offset << " not written";
      ++counts[word];
    }
    EXPECT_EQ(counts, c.counts) << c.ci << ", " << c.cr;
  }
}

TEST(JuliaField, NamedPixelsGetTheirCounts) {
  struct Case {
    int ci, cr, row, col, count;
  };
  // Pixel (row, col) starts at x = col / 32 - 2, y = 2 - row / 32, and c is ((cr - 64) / 64, (ci -
  // 64) / 64), so ci = 112 means an imaginary part of 0.75.
  const Case cases[] = {
      {64, 64, 63, 64, 7},  {64, 64, 32, 64, 7},  {64, 64, 40, 100, 1},  // starts at (1.125, 0.75)
      {64, 64, 63, 0, 0},   {64, 64, 32, 32, 0},  // first step lands on (0, -2): a sum of exactly 4
                                                  // is outside
      {64, 64, 64, 31, 7},  // turned copy of (63, 96); its own grid point would give 4
      {112, 64, 18, 43, 1}, {112, 64, 26, 51, 2}, {112, 64, 28, 60, 3}, {112, 64, 28, 61, 4},
      {112, 64, 31, 60, 5}, {112, 64, 30, 64, 6}, {112, 64, 29, 61, 7}, {112, 64, 99, 67, 3},
      {64, 112, 63, 64, 2}, {64, 112, 32, 64, 3}, {64, 112, 48, 48, 2}, {16, 64, 40, 100, 5},
      {16, 64, 48, 48, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel(count_field(c.ci, c.cr), c.row, c.col), static_cast<PixelWord>(c.count))
        << "ci " << c.ci << " cr " << c.cr << " pixel (" << c.row << ", " << c.col << ")";
  }
  // The mirror is a copy, not a computation: at its own grid point (-1.03125, 0) the count is 4.
  EXPECT_EQ(julia_escape_count(-1.03125f, 0.0f, 0.0f, 0.0f), 4);
}

TEST(JuliaField, EveryArgumentPairGivesAPointSymmetricFullyWrittenImage) {
  for (int ci = 16; ci <= 112; ++ci) {
    for (int cr = 16; cr <= 112; ++cr) {
      const std::vector<std::uint8_t> pixels = count_field(ci, cr);
      ASSERT_EQ(pixel(pixels, 0, 0), 0u) << ci << ", " << cr;  // first step reaches |y| >= 7.25
      // Half the rows are enough, as each pixel is compared with its partner in the other half.
      for (int row = 0; row < kIconSide / 2; ++row) {
        for (int col = 0; col < kIconSide; ++col) {
          const PixelWord word = pixel(pixels, row, col);
          ASSERT_LT(word, 8u);
          ASSERT_EQ(word, pixel(pixels, kIconSide - 1 - row, kIconSide - 1 - col))
              << ci << ", " << cr << " at (" << row << ", " << col << ")";
        }
      }
    }
  }
}

TEST(JuliaField, EscapeCountsAgreeWithDoublePrecision) {
  for (int ci = 16; ci <= 112; ci += 3) {
    for (int cr = 16; cr <= 112; cr += 3) {
      // The starting points and c are multiples of 1/64, so the casts to float below are exact and
      // only the rounding inside the steps can differ.
      const double c_re = (cr - 64) / 64.0, c_im = (ci - 64) / 64.0;
      for (int row = 0; row < 64; ++row) {
        for (int col = 0; col < 128; ++col) {
          const double x0 = 0.03125 * col - 2.0, y0 = 2.0 - 0.03125 * row;
          double x = x0, y = y0;
          int count = 0;
          for (int step = 0; step < 7; ++step) {
            // Kept aside in nx because the next line still needs the old x.
            const double nx = c_re + (x * x - y * y);
            y = y * (2 * x) + c_im;
            x = nx;
            if (!(x * x + y * y < 4.0)) break;
            ++count;
          }
          ASSERT_EQ(julia_escape_count(static_cast<float>(x0), static_cast<float>(y0),
                                       static_cast<float>(c_re), static_cast<float>(c_im)),
                    count)
              << ci << ", " << cr << " at (" << row << ", " << col << ")";
        }
      }
    }
  }
}

TEST(Julia, FirstFrameBytesUseThePaletteOfItsOwnClockReading) {
  testing::set_tick(55200);
  std::vector<std::uint8_t> pixels = unwritten_buffer();
  julia(24, 44, pixels.data());
  const std::uint8_t expected[] = {0xFD, 0x31, 0x5C, 0x5F};  // pal[3] at tick 55200
  // 4 * (128 * 32 + 64) = 16640, the offset the byte checks use.
  EXPECT_EQ(icon_offset(32, 64), 16640);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(pixels[16640 + b], expected[b]) << b;
  // Count 7 has the same colour at every tick. Row 63 is the last computed row and row 64 the
  // first copied one, so both halves must be there.
  EXPECT_EQ(pixel(pixels, 63, 64), 0x000003FFu);
  EXPECT_EQ(pixel(pixels, 64, 64), 0x000003FFu);
}

}  // namespace
}  // namespace fracticon

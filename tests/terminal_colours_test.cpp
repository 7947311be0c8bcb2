// Colours brought to the terminal's depth: the nearest palette entry and the SGR text for it.
#include "platform/terminal/terminal_colours.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fracticon::platform {
namespace {

std::string hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", colour);
  return text;
}

TEST(TerminalColours, NearestOfTheCubeAndTheGreyRamp) {
  const struct {
    Rgb colour;
    int index;
  } cases[] = {
      {0x000000, 16},                   // the cube's black, not grey 8
      {0xFFFFFF, 231},                  // the cube's white
      {0xFF0000, 196}, {0x5F87AF, 67},  // on the cube: levels 95, 135, 175
      {0x87CEEB, 116},  // 206 is nearest 215; 235 lies halfway between 215 and 255: the lower
      {0x730000, 52},   // 115 lies halfway between 95 and 135: the lower
      {0x808080, 244},  // grey 128 exactly, nearer than the cube's 135
      {0x767676, 243},  // grey 118
      {0x0D0D0D, 232},  // 13 lies halfway between greys 8 and 18: the lower
      {0x040404, 16},   // as near the cube's black as grey 8: the lower index
      {0xF5F5F5, 255},  // grey 238 is nearer than white
      {0xFAFAFA, 231},  // white is nearer than grey 238
      {0x7F007F, 90},   // purple: 127 is nearest 135
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.colour));
    EXPECT_EQ(nearest_256_colour(c.colour), c.index);
    EXPECT_EQ(terminal_colour(c.colour, ColourDepth::k256), static_cast<std::uint32_t>(c.index));
  }
}

// Against every entry 16-255 one by one, on a grid that holds every halfway point of the cube.
TEST(TerminalColours, NearestIsTheNearestOfAllEntries) {
  const auto level = [](int index) {
    if (index >= 232) return Rgb(8 + 10 * (index - 232)) * 0x010101;
    const int cube[] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return Rgb(cube[i / 36] << 16 | cube[i / 6 % 6] << 8 | cube[i % 6]);
  };
  const auto distance = [](Rgb a, Rgb b) {
    int sum = 0;
    for (int shift : {0, 8, 16}) {
      const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
      sum += d * d;
    }
    return sum;
  };
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) {
        const Rgb colour = static_cast<Rgb>(r << 16 | g << 8 | b);
        int best = 16;
        for (int index = 17; index < 256; ++index) {
          if (distance(colour, level(index)) < distance(colour, level(best))) best = index;
        }
        ASSERT_EQ(nearest_256_colour(colour), best) << hex(colour);
      }
    }
  }
}

TEST(TerminalColours, NearestOfTheVgaPalette) {
  const struct {
    Rgb colour;
    int of_16;
    int of_8;
  } cases[] = {
      {0x000000, 0, 0}, {0xFFFFFF, 15, 7}, {0xAA5500, 3, 3},  // exact entries
      {0xFF0000, 1, 1},  // 170, 0, 0 is nearer than 255, 85, 85
      {0xFF6464, 9, 7}, {0x0000FF, 4, 4},  {0x808080, 7, 7}, {0x646464, 8, 7},
      {0x3C3C3C, 8, 0}, {0x000055, 0, 0},  // as near black as blue: the lower index
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.colour));
    EXPECT_EQ(nearest_vga_colour(c.colour, 16), c.of_16);
    EXPECT_EQ(nearest_vga_colour(c.colour, 8), c.of_8);
    EXPECT_EQ(terminal_colour(c.colour, ColourDepth::k16), static_cast<std::uint32_t>(c.of_16));
    EXPECT_EQ(terminal_colour(c.colour, ColourDepth::k8), static_cast<std::uint32_t>(c.of_8));
  }
  EXPECT_EQ(terminal_colour(0x0A141E, ColourDepth::kTrueColour), 0x0A141Eu) << "kept as it is";
}

TEST(TerminalColours, DepthNames) {
  EXPECT_EQ(colour_depth_named("24bit"), ColourDepth::kTrueColour);
  EXPECT_EQ(colour_depth_named("256"), ColourDepth::k256);
  EXPECT_EQ(colour_depth_named("16"), ColourDepth::k16);
  EXPECT_EQ(colour_depth_named("8"), ColourDepth::k8);
  for (const char* other : {"", "24", "24-bit", "truecolor", "256 ", "0", "88"}) {
    EXPECT_EQ(colour_depth_named(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace fracticon::platform

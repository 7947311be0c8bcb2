// Icon frames as terminal text: fitting, centring, half blocks or spaces, and averaging.
#include "platform/terminal/terminal_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/pixels.h"

namespace fracticon::platform {
namespace {

constexpr char kBlock[] = "\u2580";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

std::vector<std::uint8_t> transparent_frame() { return std::vector<std::uint8_t>(kIconBytes, 0); }

TEST(TerminalFrame, ScaleIsTheLargestThatFits) {
  const struct {
    TerminalSize size;
    int scale;
  } cases[] = {
      {{128, 64}, 1}, {{200, 80}, 1}, {{127, 64}, 2}, {{128, 63}, 2}, {{64, 32}, 2},
      {{63, 32}, 4},  {{64, 31}, 4},  {{32, 16}, 4},  {{31, 16}, 0},  {{300, 15}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + " x " + std::to_string(c.size.rows));
    EXPECT_EQ(terminal_scale(c.size), c.scale);
  }
}

TEST(TerminalFrame, UpperPixelIsForegroundLowerIsBackgroundCentred) {
  auto frame = transparent_frame();
  store_pixel(frame.data() + icon_offset(0, 0), 0xFF0000FF);  // opaque red
  store_pixel(frame.data() + icon_offset(1, 0), 0x00800080);  // half-covering green
  store_pixel(frame.data() + icon_offset(127, 127), 0x303030FF);
  std::string out;
  append_terminal_frame(frame.data(), {140, 70}, TerminalStyle::kHalfBlocks,
                        ColourDepth::kTrueColour, false, out);
  // 128 x 64 cells, 6 columns and 3 rows in from the corner: the first cell is at row 4, column 7.
  EXPECT_EQ(count(out, kBlock), 128 * 64);
  EXPECT_EQ(out.find("\033[4;7H\033[38;2;255;0;0m\033[48;2;0;128;0m" + std::string(kBlock)), 0u)
      << out.substr(0, 80);
  EXPECT_EQ(count(out, "\033[67;7H"), 1) << "last cell row";
  // The last cell: its foreground (black) is the cell before's, so only the background is sent.
  EXPECT_NE(out.find("\033[48;2;48;48;48m" + std::string(kBlock) + "\033[0m"), std::string::npos);
  EXPECT_EQ(out.find("\033[2J"), std::string::npos) << "cleared although the size is unchanged";
}

// The upper-left 2 x 2 square: red, green, blue and nothing, average (64, 64, 64, 191). The square
// below it: white covering a quarter of each of its pixels, and more light than coverage in one
// (premultiplied colour can exceed alpha): averages to (64, 96, 64, 64).
std::vector<std::uint8_t> two_mixed_squares() {
  auto frame = transparent_frame();
  store_pixel(frame.data() + icon_offset(0, 0), 0xFF0000FF);
  store_pixel(frame.data() + icon_offset(0, 1), 0x00FF00FF);
  store_pixel(frame.data() + icon_offset(1, 0), 0x0000FFFF);
  for (int row : {2, 3}) {
    for (int col : {0, 1}) store_pixel(frame.data() + icon_offset(row, col), 0x40404040);
  }
  store_pixel(frame.data() + icon_offset(3, 1), 0x40C04040);
  return frame;
}

TEST(TerminalFrame, SmallerTerminalsAverageSquaresInPremultipliedForm) {
  auto frame = two_mixed_squares();
  std::string out;
  append_terminal_frame(frame.data(), {100, 40}, TerminalStyle::kHalfBlocks,
                        ColourDepth::kTrueColour, true, out);
  EXPECT_EQ(out.rfind("\033[0m\033[2J", 0), 0u) << "a new size starts from a cleared screen";
  EXPECT_EQ(count(out, kBlock), 64 * 32);
  // 64 x 32 cells centred in 100 x 40: 18 columns and 4 rows in.
  EXPECT_NE(out.find("\033[5;19H\033[38;2;64;64;64m\033[48;2;64;96;64m" + std::string(kBlock)),
            std::string::npos)
      << out.substr(0, 80);

  out.clear();
  append_terminal_frame(frame.data(), {40, 20}, TerminalStyle::kHalfBlocks,
                        ColourDepth::kTrueColour, false, out);
  EXPECT_EQ(count(out, kBlock), 32 * 16);
  // A quarter: the 4 x 4 square holds the six pixels above; its upper half (rows 0-3) averages to
  // (32, 40, 32, 64) and fills the first cell's foreground.
  EXPECT_NE(out.find("\033[3;5H\033[38;2;32;40;32m"), std::string::npos) << out.substr(0, 80);
}

TEST(TerminalFrame, ColoursAreSentOnlyWhenTheyChange) {
  const auto frame = transparent_frame();
  std::string out;
  append_terminal_frame(frame.data(), {128, 64}, TerminalStyle::kHalfBlocks,
                        ColourDepth::kTrueColour, false, out);
  EXPECT_EQ(count(out, "\033[38;2;"), 1);
  EXPECT_EQ(count(out, "\033[48;2;"), 1);
  EXPECT_EQ(count(out, kBlock), 128 * 64);
}

TEST(TerminalFrame, SpacesCarryTheAverageOfBothPixelsInPlainAscii) {
  auto frame = transparent_frame();
  store_pixel(frame.data() + icon_offset(0, 0), 0xFF0000FF);  // opaque red
  store_pixel(frame.data() + icon_offset(1, 0), 0x00800080);  // half-covering green
  std::string out;
  append_terminal_frame(frame.data(), {128, 64}, TerminalStyle::kSpaces, ColourDepth::kTrueColour,
                        true, out);
  // Premultiplied (255, 0, 0, 255) and (0, 128, 0, 128) average to (128, 64, 0, 192).
  EXPECT_EQ(out.find("\033[0m\033[2J\033[1;1H\033[48;2;128;64;0m "), 0u) << out.substr(0, 80);
  EXPECT_EQ(count(out, " "), 128 * 64);
  EXPECT_EQ(count(out, "\033[48;2;"), 2) << "the first cell, the black after it, nothing else";
  EXPECT_EQ(count(out, "\033[38;2;"), 0) << "spaces need no foreground";
  for (const char byte : out) {
    ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "not plain ASCII";
  }

  // At half size a cell covers 2 x 4 pixels: those of the averaging test above average to
  // (64, 80, 64, 128).
  frame = two_mixed_squares();
  out.clear();
  append_terminal_frame(frame.data(), {64, 32}, TerminalStyle::kSpaces, ColourDepth::kTrueColour,
                        false, out);
  EXPECT_EQ(out.find("\033[1;1H\033[48;2;64;80;64m "), 0u) << out.substr(0, 80);
  EXPECT_EQ(count(out, " "), 64 * 32);
}

// The line starts with what the terminal needs, so that even a narrow terminal shows it; it is cut
// by characters, never inside the UTF-8 of a ×.
TEST(TerminalFrame, TooSmallATerminalGetsOneLineCutToItsWidthOncePerSize) {
  const auto frame = transparent_frame();
  const struct {
    TerminalSize size;
    const char* half_blocks;  // the line with UTF-8
    const char* spaces;       // and without
  } cases[] = {
      {{1, 1}, "n", "n"},
      {{9, 5}, "needs 32\u00D7", "needs 32x"},
      {{10, 5}, "needs 32\u00D71", "needs 32x1"},
      {{31, 100}, "needs 32\u00D716, has 31\u00D7100: the te", "needs 32x16, has 31x100: the te"},
      {{200, 15},
       "needs 32\u00D716, has 200\u00D715: the terminal is too small for fracticon",
       "needs 32x16, has 200x15: the terminal is too small for fracticon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + " x " + std::to_string(c.size.rows));
    for (const TerminalStyle style : {TerminalStyle::kHalfBlocks, TerminalStyle::kSpaces}) {
      std::string out;
      append_terminal_frame(frame.data(), c.size, style, ColourDepth::k256, true, out);
      EXPECT_EQ(out, std::string("\033[0m\033[2J\033[H") +
                         (style == TerminalStyle::kHalfBlocks ? c.half_blocks : c.spaces));
      out.clear();
      append_terminal_frame(frame.data(), c.size, style, ColourDepth::k256, false, out);
      EXPECT_EQ(out, "") << "written again at the same size";
    }
  }
}

// Below 24-bit each cell carries palette indices, and a colour is sent again only when the index
// changes: two reds that become the same entry are one colour.
TEST(TerminalFrame, OtherDepthsSendPaletteIndicesOnlyWhenTheyChange) {
  auto frame = transparent_frame();
  for (int col = 0; col < kIconSide; ++col) {
    store_pixel(frame.data() + icon_offset(0, col), col < 64 ? 0xFA0000FF : 0xFF0000FF);
    store_pixel(frame.data() + icon_offset(1, col), 0x00800080);  // half-covering green
  }
  const struct {
    ColourDepth depth;
    const char* first_cell;  // the upper pixel red, the lower (0, 128, 0) over black
    const char* black;       // the cells below, foreground and background black
  } cases[] = {
      {ColourDepth::k256, "\033[38;5;196m\033[48;5;28m", "\033[38;5;16m\033[48;5;16m"},
      {ColourDepth::k16, "\033[31m\033[42m", "\033[30m\033[40m"},
      {ColourDepth::k8, "\033[31m\033[42m", "\033[30m\033[40m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_cell + 2);
    std::string out;
    append_terminal_frame(frame.data(), {128, 64}, TerminalStyle::kHalfBlocks, c.depth, false, out);
    EXPECT_EQ(out.find("\033[1;1H" + std::string(c.first_cell) + kBlock), 0u) << out.substr(0, 80);
    EXPECT_EQ(count(out, c.first_cell), 1) << "sent again within the first row";
    EXPECT_EQ(count(out, "\033[2;1H" + std::string(c.black) + kBlock), 1);
    EXPECT_EQ(count(out, "m"), 4 + 1) << "four colours and the final reset";
    EXPECT_EQ(out.find(";2;"), std::string::npos) << "24-bit colour sent";
  }
}

TEST(TerminalFrame, ColourSequencesForEachDepth) {
  const struct {
    std::uint32_t value;
    ColourDepth depth;
    bool background;
    const char* text;
  } cases[] = {
      {0x0A141E, ColourDepth::kTrueColour, false, "\033[38;2;10;20;30m"},
      {0xFF0000, ColourDepth::kTrueColour, true, "\033[48;2;255;0;0m"},
      {196, ColourDepth::k256, false, "\033[38;5;196m"},
      {16, ColourDepth::k256, true, "\033[48;5;16m"},
      {0, ColourDepth::k16, true, "\033[40m"},
      {7, ColourDepth::k16, false, "\033[37m"},
      {9, ColourDepth::k16, false, "\033[91m"},
      {15, ColourDepth::k16, true, "\033[107m"},
      {3, ColourDepth::k8, false, "\033[33m"},
      {3, ColourDepth::k8, true, "\033[43m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + 1);
    std::string out = "x";
    append_colour_sequence(c.value, c.depth, c.background, out);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

}  // namespace
}  // namespace fracticon::platform

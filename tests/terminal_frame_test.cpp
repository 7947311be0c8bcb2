// Icon frames as terminal text: fitting, centring, half blocks or spaces, and averaging.
#include "platform/terminal_frame.h"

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
  append_terminal_frame(frame.data(), {140, 70}, TerminalStyle::kHalfBlocks, false, out);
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
  append_terminal_frame(frame.data(), {100, 40}, TerminalStyle::kHalfBlocks, true, out);
  EXPECT_EQ(out.rfind("\033[0m\033[2J", 0), 0u) << "a new size starts from a cleared screen";
  EXPECT_EQ(count(out, kBlock), 64 * 32);
  // 64 x 32 cells centred in 100 x 40: 18 columns and 4 rows in.
  EXPECT_NE(out.find("\033[5;19H\033[38;2;64;64;64m\033[48;2;64;96;64m" + std::string(kBlock)),
            std::string::npos)
      << out.substr(0, 80);

  out.clear();
  append_terminal_frame(frame.data(), {40, 20}, TerminalStyle::kHalfBlocks, false, out);
  EXPECT_EQ(count(out, kBlock), 32 * 16);
  // A quarter: the 4 x 4 square holds the six pixels above; its upper half (rows 0-3) averages to
  // (32, 40, 32, 64) and fills the first cell's foreground.
  EXPECT_NE(out.find("\033[3;5H\033[38;2;32;40;32m"), std::string::npos) << out.substr(0, 80);
}

TEST(TerminalFrame, ColoursAreSentOnlyWhenTheyChange) {
  const auto frame = transparent_frame();
  std::string out;
  append_terminal_frame(frame.data(), {128, 64}, TerminalStyle::kHalfBlocks, false, out);
  EXPECT_EQ(count(out, "\033[38;2;"), 1);
  EXPECT_EQ(count(out, "\033[48;2;"), 1);
  EXPECT_EQ(count(out, kBlock), 128 * 64);
}

TEST(TerminalFrame, SpacesCarryTheAverageOfBothPixelsInPlainAscii) {
  auto frame = transparent_frame();
  store_pixel(frame.data() + icon_offset(0, 0), 0xFF0000FF);  // opaque red
  store_pixel(frame.data() + icon_offset(1, 0), 0x00800080);  // half-covering green
  std::string out;
  append_terminal_frame(frame.data(), {128, 64}, TerminalStyle::kSpaces, true, out);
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
  append_terminal_frame(frame.data(), {64, 32}, TerminalStyle::kSpaces, false, out);
  EXPECT_EQ(out.find("\033[1;1H\033[48;2;64;80;64m "), 0u) << out.substr(0, 80);
  EXPECT_EQ(count(out, " "), 64 * 32);
}

TEST(TerminalFrame, TooSmallATerminalGetsOneLineCutToItsWidthOncePerSize) {
  const auto frame = transparent_frame();
  const std::string message = "terminal too small: fracticon needs 32 columns and 16 rows";
  const TerminalSize sizes[] = {{1, 1}, {10, 5}, {31, 100}, {57, 3}, {200, 15}};
  for (const TerminalSize size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    for (const TerminalStyle style : {TerminalStyle::kHalfBlocks, TerminalStyle::kSpaces}) {
      std::string out;
      append_terminal_frame(frame.data(), size, style, true, out);
      EXPECT_EQ(out, "\033[0m\033[2J\033[H" + message.substr(0, size.columns));
      out.clear();
      append_terminal_frame(frame.data(), size, style, false, out);
      EXPECT_EQ(out, "") << "written again at the same size";
    }
  }
}

}  // namespace
}  // namespace fracticon::platform

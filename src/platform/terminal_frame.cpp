/*
 * Turns one icon frame into a string of escape sequences and half blocks. append_terminal_frame
 * takes the largest picture that terminal_scale says will fit, centres it and walks it cell by
 * cell, while terminal_pixel averages the icon pixels behind each half of a cell. The text is only
 * appended to the caller's string, and nothing is remembered between calls, so the caller must say
 * when old screen contents have to be cleared.
 */
#include "platform/terminal_frame.h"

#include <array>
#include <charconv>
#include <string_view>

#include "platform/pixel_conversion.h"
#include "renderer/pixels.h"

namespace fracticon::platform {
namespace {

constexpr std::string_view kUpperHalfBlock = "\u2580";
constexpr std::string_view kHint = "q or Esc: quit";

void append_number(int value, std::string& out) {
  // Twelve characters hold any 32-bit int, sign included. to_chars adds no terminating null, so
  // the end pointer gives the length.
  std::array<char, 12> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

void append_move(int row, int column, std::string& out) {  // both counted from 0
  out += "\033[";
  append_number(row + 1, out);
  out += ';';
  append_number(column + 1, out);
  out += 'H';
}

// "38" sets the foreground, "48" the background.
void append_colour(const char* which, Rgb colour, std::string& out) {
  out += "\033[";
  out += which;
  out += ";2;";
  append_number(static_cast<int>(colour >> 16 & 0xFF), out);
  out += ';';
  append_number(static_cast<int>(colour >> 8 & 0xFF), out);
  out += ';';
  append_number(static_cast<int>(colour & 0xFF), out);
  out += 'm';
}

// The terminal pixel at (x, y) of a picture scaled down by `scale`.
Rgb terminal_pixel(const std::uint8_t* frame, int scale, int x, int y) {
  std::array<int, 4> sum{};
  for (int row = y * scale; row < (y + 1) * scale; ++row) {
    for (int col = x * scale; col < (x + 1) * scale; ++col) {
      const std::uint8_t* p = frame + icon_offset(row, col);
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
  }
  const int count = scale * scale;
  std::array<std::uint8_t, 4> average;
  // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3,
  // where plain division gives 2.
  for (int c = 0; c < 4; ++c) average[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
  return composite_over(average.data(), 0x000000);
}

}  // namespace

int terminal_scale(TerminalSize size) {
  // Tried from the largest picture down: 80 x 24 is too small for 128 x 64 and for 64 x 32, so it
  // gets scale 4 (32 x 16).
  for (int scale : {1, 2, 4}) {
    if (size.columns >= kIconSide / scale && size.rows >= kIconSide / 2 / scale) return scale;
  }
  return 0;
}

void append_terminal_frame(const std::uint8_t* frame, TerminalSize size, bool clear,
                           std::string& out) {
  if (clear) out += "\033[0m\033[2J";
  const int scale = terminal_scale(size);
  if (scale == 0) {
    out += "\033[Hterminal too small: fracticon needs 32 columns and 16 rows";
    return;
  }
  const int width = kIconSide / scale;
  const int cell_rows = kIconSide / 2 / scale;
  const int left = (size.columns - width) / 2;
  const int top = (size.rows - cell_rows) / 2;
  // Forces both colours out for the first cell, whatever it holds. After that they carry over from
  // row to row, since moving the cursor leaves attributes alone.
  bool first = true;
  Rgb foreground = 0, background = 0;
  for (int cell_row = 0; cell_row < cell_rows; ++cell_row) {
    append_move(top + cell_row, left, out);
    for (int x = 0; x < width; ++x) {
      const Rgb upper = terminal_pixel(frame, scale, x, 2 * cell_row);
      const Rgb lower = terminal_pixel(frame, scale, x, 2 * cell_row + 1);
      // A colour is sent only when it differs from the cell before: about a third of the bytes.
      if (first || upper != foreground) append_colour("38", upper, out);
      if (first || lower != background) append_colour("48", lower, out);
      foreground = upper;
      background = lower;
      first = false;
      out += kUpperHalfBlock;
    }
  }
  out += "\033[0m";
  // The hint needs a free row below the picture: with 24 rows at scale 4, top is 4 and 4 + 16 <
  // 24, so it goes on the last row.
  if (top + cell_rows < size.rows) {
    append_move(size.rows - 1, (size.columns - static_cast<int>(kHint.size())) / 2, out);
    out += kHint;
  }
}

}  // namespace fracticon::platform

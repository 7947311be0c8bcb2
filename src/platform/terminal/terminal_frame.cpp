/*
 * Turns an icon frame into the text and escape sequences that draw it in a terminal, appended to a
 * string for the caller to write. append_terminal_frame() takes the largest picture that fits,
 * averages the block of pixels behind each cell or half cell, reduces the average to the
 * terminal's depth and sends it only on a change. No state is kept between calls, so each frame is
 * drawn in full and sets its own colours.
 */
#include "platform/terminal/terminal_frame.h"

#include <array>
#include <charconv>
#include <string_view>

#include "platform/pixels/pixel_conversion.h"
#include "platform/pixels/straight_over.h"
#include "renderer/pixels.h"

namespace fracticon::platform {
namespace {

constexpr std::string_view kUpperHalfBlock = "\u2580";
constexpr std::string_view kHint = "q or Esc: quit";

void append_number(int value, std::string& out) {
  // Twelve characters hold the longest 32-bit int, "-2147483648", so to_chars cannot run out of
  // room and its error is not checked.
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

// The first `columns` characters of UTF-8 `text` (each is one column wide here).
std::string_view first_columns(std::string_view text, int columns) {
  std::size_t end = 0;
  for (int column = 0; end < text.size() && column < columns; ++column) {
    // Takes a lead byte and then its continuation bytes (10xxxxxx), so a cut never splits a
    // character: the two bytes of "×" count as one column.
    do {
      ++end;
    } while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return text.substr(0, end);
}

// The colour of the `width` x `height` icon pixels whose upper-left corner is (x, y), averaged.
Rgb average_colour(const std::uint8_t* frame, int x, int y, int width, int height) {
  std::array<int, 4> sum{};
  for (int row = y; row < y + height; ++row) {
    for (int col = x; col < x + width; ++col) {
      const std::uint8_t* p = frame + icon_offset(row, col);
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
  }
  const int count = width * height;
  std::array<std::uint8_t, 4> average;
  // Adding half the count rounds to the nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
  for (int c = 0; c < 4; ++c) average[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
  return straight_over(average.data(), 0x000000);
}

// The line a terminal of `size` too small for the picture shows, before it is cut to its width.
std::string too_small_line(TerminalSize size, TerminalStyle style) {
  const char* times = style == TerminalStyle::kHalfBlocks ? "\u00D7" : "x";
  const int needed_columns = kIconSide / 4, needed_rows = kIconSide / 8;
  std::string line = "needs ";
  append_number(needed_columns, line);
  line += times;
  append_number(needed_rows, line);
  line += ", has ";
  append_number(size.columns, line);
  line += times;
  append_number(size.rows, line);
  line += ": the terminal is too small for fracticon";
  return line;
}

}  // namespace

int terminal_scale(TerminalSize size) {
  // Goes from the largest picture to the smallest, 128 x 64, 64 x 32, then 32 x 16 cells, so 100 x
  // 40 gives 2 and 80 x 24 gives 4. The result 0 must be tested before anything is divided by it.
  for (int scale : {1, 2, 4}) {
    if (size.columns >= kIconSide / scale && size.rows >= kIconSide / 2 / scale) return scale;
  }
  return 0;
}

void append_terminal_frame(const std::uint8_t* frame, TerminalSize size, TerminalStyle style,
                           ColourDepth depth, bool clear, std::string& out) {
  const int scale = terminal_scale(size);
  if (scale == 0) {
    // The message goes out only along with a clear, so it is not sent again for every frame.
    if (clear && size.columns > 0 && size.rows > 0) {
      out += "\033[0m\033[2J\033[H";
      out += first_columns(too_small_line(size, style), size.columns);
    }
    return;
  }
  // The reset comes first because many terminals clear with the current background colour.
  if (clear) out += "\033[0m\033[2J";
  const int width = kIconSide / scale;
  const int cell_rows = kIconSide / 2 / scale;
  const int left = (size.columns - width) / 2;
  const int top = (size.rows - cell_rows) / 2;
  // Forces both colours out for the first cell: the 0 below is also a real value, black, which the
  // terminal has not been set to yet.
  bool first = true;
  std::uint32_t foreground = 0, background = 0;  // as sent: terminal_colour values
  for (int cell_row = 0; cell_row < cell_rows; ++cell_row) {
    append_move(top + cell_row, left, out);
    const int y = 2 * cell_row * scale;
    for (int x = 0; x < width; ++x) {
      // A colour is sent only when it differs from the cell before: about a third of the bytes.
      if (style == TerminalStyle::kSpaces) {
        // Compared after the reduction to `depth`, so neighbours that differ only in the frame
        // cost no sequence.
        const auto cell =
            terminal_colour(average_colour(frame, x * scale, y, scale, 2 * scale), depth);
        if (first || cell != background) append_colour_sequence(cell, depth, true, out);
        background = cell;
        out += ' ';
      } else {
        const auto upper =
            terminal_colour(average_colour(frame, x * scale, y, scale, scale), depth);
        const auto lower =
            terminal_colour(average_colour(frame, x * scale, y + scale, scale, scale), depth);
        if (first || upper != foreground) append_colour_sequence(upper, depth, false, out);
        if (first || lower != background) append_colour_sequence(lower, depth, true, out);
        foreground = upper;
        background = lower;
        out += kUpperHalfBlock;
      }
      first = false;
    }
  }
  out += "\033[0m";
  // The hint needs a free row under the picture. With 80 x 24, top is 4 and the picture ends
  // before row 20, so the hint goes to row 23, column (80 - 14) / 2 = 33; with 16 rows there is
  // none.
  if (top + cell_rows < size.rows) {
    append_move(size.rows - 1, (size.columns - static_cast<int>(kHint.size())) / 2, out);
    out += kHint;
  }
}

// `value` must come from terminal_colour() at the same depth, as it is read as packed R, G, B or
// as a palette index. In 24-bit, 0xFF8000 as foreground gives 38;2;255;128;0; with 16 colours,
// index 9 gives 82 + 9 = 91, or 101 as background.
void append_colour_sequence(std::uint32_t value, ColourDepth depth, bool background,
                            std::string& out) {
  out += "\033[";
  const int index = static_cast<int>(value);
  switch (depth) {
    case ColourDepth::kTrueColour:
      out += background ? "48;2;" : "38;2;";
      append_number(static_cast<int>(value >> 16 & 0xFF), out);
      out += ';';
      append_number(static_cast<int>(value >> 8 & 0xFF), out);
      out += ';';
      append_number(static_cast<int>(value & 0xFF), out);
      break;
    case ColourDepth::k256:
      out += background ? "48;5;" : "38;5;";
      append_number(index, out);
      break;
    case ColourDepth::k16:
    case ColourDepth::k8:
      // 30-37 and 40-47 for the first eight, 90-97 and 100-107 for the bright ones.
      append_number((index < 8 ? 30 : 90 - 8) + index + (background ? 10 : 0), out);
      break;
  }
  out += 'm';
}

}  // namespace fracticon::platform

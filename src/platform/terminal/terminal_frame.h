// An icon frame as terminal text: two pixels per character cell (or one averaged colour per cell
// where the terminal cannot show UTF-8), in as many colours as the terminal shows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal/terminal_colours.h"

namespace fracticon::platform {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// How the cells are drawn: an upper half block coloured above and below (two pixels a cell, needs
// UTF-8), or a space in one colour, the average of the cell's two pixels (plain ASCII).
enum class TerminalStyle { kHalfBlocks, kSpaces };

// How many icon pixels along each side make one terminal pixel, so that the picture fits: 1 (128
// columns x 64 rows), 2 or 4; 0 when even a quarter does not fit.
int terminal_scale(TerminalSize size);

// Appends to `out` the text that draws `frame` (128 x 128 premultiplied R, G, B, A, row 0 first)
// centred in a terminal of `size`. With half blocks each cell's foreground is the upper pixel and
// its background the lower, each pixel averaged over its scale x scale square; with spaces the
// cell's background is the average of both squares. Averages are taken in premultiplied form,
// laid onto black, then brought to `depth` (terminal_colour). Starts by clearing the screen when
// `clear` is set (the size is new); otherwise only overwrites, so that the picture does not
// flicker. Ends with attributes reset.
//
// A terminal too small for even a quarter of the picture gets a one-line message instead, what it
// needs first ("needs 32×16", with an x for spaces), cut to its width so that it neither wraps nor
// scrolls, and written only with `clear`: once per size.
void append_terminal_frame(const std::uint8_t* frame, TerminalSize size, TerminalStyle style,
                           ColourDepth depth, bool clear, std::string& out);

// Appends the SGR sequence that sets the foreground (or the background) to `value`, a result of
// terminal_colour at the same depth: 38;2;R;G;B, 38;5;N, 30+N or 90+N (backgrounds 48, 40, 100).
void append_colour_sequence(std::uint32_t value, ColourDepth depth, bool background,
                            std::string& out);

}  // namespace fracticon::platform

// An icon frame as terminal text: 24-bit colour, two pixels per character cell.
#pragma once

#include <cstdint>
#include <string>

namespace fracticon::platform {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// How many icon pixels along each side make one terminal pixel, so that the picture fits: 1 (128
// columns x 64 rows), 2 or 4; 0 when even a quarter does not fit.
int terminal_scale(TerminalSize size);

// Appends to `out` the text that draws `frame` (128 x 128 premultiplied R, G, B, A, row 0 first)
// centred in a terminal of `size`: each cell is an upper half block whose foreground is the upper
// pixel and background the lower, each pixel averaged over its scale x scale square in
// premultiplied form and then laid onto black. Starts by clearing the screen when `clear` is set;
// otherwise only overwrites, so that the picture does not flicker. Ends with attributes reset.
void append_terminal_frame(const std::uint8_t* frame, TerminalSize size, bool clear,
                           std::string& out);

}  // namespace fracticon::platform

// What the terminal on standard output can do, as terminfo and COLORTERM tell: how many colours it
// shows, and the sequences that take its screen over and give it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/terminal_colours.h"

namespace fracticon::platform {

// What the terminfo entry of a terminal type says, as far as the terminal view asks.
struct TerminfoEntry {
  bool found = false;          // terminfo has a usable entry for the type
  int colours = -1;            // its "colors", or -1 when it has none
  bool direct_colour = false;  // its "RGB" or "Tc" flag: 24-bit colour
  // Its "smcup" and "rmcup" (alternate screen), "civis" and "cnorm" (cursor hidden and shown) and
  // "clear", without padding; empty where it has none.
  std::string enter_alternate_screen, leave_alternate_screen;
  std::string hide_cursor, show_cursor;
  std::string clear;
};

// Looks `term` up through libtinfo. Without an entry (or a terminfo database) `found` is false;
// nothing is printed, and the process goes on.
TerminfoEntry read_terminfo(const char* term);

// The depth to draw in: `asked` (--colors) if given; 24-bit when COLORTERM is "truecolor" or
// "24bit" or the entry has RGB or Tc; else by the entry's colors: 256 or more, 16 or more, 8 or
// more. Without an entry, 256 when the type's name contains "256color", else 8. Nothing when the
// entry has fewer than 8 colours (or none): the view needs a colour terminal.
std::optional<ColourDepth> choose_colour_depth(std::optional<ColourDepth> asked,
                                               std::string_view colorterm, std::string_view term,
                                               const TerminfoEntry& entry);

// What the view writes to take the screen over and to give it back.
struct ScreenSequences {
  // Alternate screen where the terminal has one, cursor hidden, cursor to the upper left.
  std::string enter;
  // Cancels an escape sequence that an interrupted frame left half written (CAN), resets the
  // attributes, shows the cursor and leaves the alternate screen; a terminal without an alternate
  // screen is cleared instead, so that no picture stays behind.
  std::string leave;
};

// The sequences from the entry; without an entry, xterm's (which the terminals whose type
// terminfo does not know nearly all take).
ScreenSequences screen_sequences(const TerminfoEntry& entry);

}  // namespace fracticon::platform

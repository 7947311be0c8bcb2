// What the terminal view makes of TERM, COLORTERM, terminfo and --colors.
#include "platform/terminal/terminal_capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace fracticon::platform {
namespace {

// An entry that was found, with its text capabilities left at their defaults. -1 colours is what
// read_terminfo gives for vt100, which has no colour count.
TerminfoEntry entry_with(int colours, bool direct_colour = false) {
  TerminfoEntry entry;
  entry.found = true;
  entry.colours = colours;
  entry.direct_colour = direct_colour;
  return entry;
}

// The rows fix an order of precedence: the option, then a COLORTERM of truecolor or 24bit, then
// the entry's direct colour flag, then its colour count, and without an entry the name of the
// type. A count is rounded down to a depth the terminal can show: 88 gives k16, and 2 gives none.
TEST(TerminalCapabilities, ColourDepthFromTheOptionColortermAndTerminfo) {
  using D = ColourDepth;
  // Lacks the `found` that entry_with sets, so without COLORTERM the name decides: foot-256color
  // gives k256, kitty k8.
  const TerminfoEntry unknown;
  const struct {
    const char* what;
    // Empty when --colors was not given.
    std::optional<D> asked;
    const char* colorterm;
    const char* term;
    TerminfoEntry entry;
    std::optional<D> depth;
  } cases[] = {
      {"--colors wins over RGB", D::k16, "truecolor", "x", entry_with(256, true), D::k16},
      {"--colors on a terminal without colours", D::k8, "", "vt100", entry_with(-1), D::k8},
      {"COLORTERM truecolor", {}, "truecolor", "screen", entry_with(8), D::kTrueColour},
      {"COLORTERM 24bit", {}, "24bit", "screen", entry_with(8), D::kTrueColour},
      {"other COLORTERM", {}, "yes", "xterm-256color", entry_with(256), D::k256},
      {"RGB or Tc", {}, "", "xterm-direct", entry_with(0x1000000, true), D::kTrueColour},
      {"256 colours", {}, "", "xterm-256color", entry_with(256), D::k256},
      {"88 colours", {}, "", "rxvt-88color", entry_with(88), D::k16},
      {"16 colours", {}, "", "xterm-16color", entry_with(16), D::k16},
      {"8 colours", {}, "", "linux", entry_with(8), D::k8},
      {"no colours", {}, "", "vt100", entry_with(-1), std::nullopt},
      {"too few colours", {}, "", "mono-ish", entry_with(2), std::nullopt},
      {"COLORTERM on a terminal without colours",
       {},
       "truecolor",
       "vt100",
       entry_with(-1),
       D::kTrueColour},
      {"unknown, 256color in its name", {}, "", "foot-256color", unknown, D::k256},
      {"unknown", {}, "", "kitty", unknown, D::k8},
      {"unknown, COLORTERM", {}, "truecolor", "kitty", unknown, D::kTrueColour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_colour_depth(c.asked, c.colorterm, c.term, c.entry), c.depth);
  }
}

// What the view sends as it starts and as it ends: the screen cleared where there is no alternate
// one, and the cursor hidden only where it can be shown again.
TEST(TerminalCapabilities, ScreenSequencesClearWithoutAlternateScreenHideOnlyACursorThatReturns) {
  // Each capability holds a name in angle brackets, so the expected strings show which ones are
  // sent and in what order.
  TerminfoEntry alternate = entry_with(8);
  alternate.enter_alternate_screen = "<smcup>";
  alternate.leave_alternate_screen = "<rmcup>";
  alternate.hide_cursor = "<civis>";
  alternate.show_cursor = "<cnorm>";
  alternate.clear = "<clear>";
  TerminfoEntry console = alternate;
  console.enter_alternate_screen.clear();
  console.leave_alternate_screen.clear();
  // Still marked as found, so unlike the TerminfoEntry{} of the last row it does not get xterm's
  // sequences; only the clearing falls back to fixed codes.
  TerminfoEntry bare = entry_with(-1);   // no capabilities at all (vt100 has no civis or cnorm)
  TerminfoEntry hides_only = alternate;  // civis without cnorm: the cursor could not come back
  hides_only.show_cursor.clear();
  const struct {
    const char* what;
    TerminfoEntry entry;
    // Ends by moving the cursor home in every row, whatever the entry offers.
    const char* enter;
    // Starts with CAN (octal 030), which makes a terminal drop an escape sequence cut off halfway;
    // without it the codes that follow could be taken as part of that sequence. The colours are
    // reset before the screen is cleared or switched back.
    const char* leave;
  } cases[] = {
      {"alternate screen", alternate, "<smcup><civis>\033[H", "\030\033[0m<cnorm><rmcup>"},
      {"none: cleared", console, "<civis>\033[H", "\030\033[0m<clear><cnorm>"},
      {"nothing: cleared all the same", bare, "\033[H", "\030\033[0m\033[H\033[2J"},
      {"a cursor hidden for good: left shown", hides_only, "<smcup>\033[H", "\030\033[0m<rmcup>"},
      {"no entry: xterm's", TerminfoEntry{}, "\033[?1049h\033[?25l\033[H",
       "\030\033[0m\033[?25h\033[?1049l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenSequences sequences = screen_sequences(c.entry);
    EXPECT_EQ(sequences.enter, c.enter);
    EXPECT_EQ(sequences.leave, c.leave);
  }
}

// Entries every Debian system has (ncurses-base).
TEST(TerminalCapabilities, ReadsTerminfoWithoutPaddingAndSurvivesUnknownTypes) {
  const TerminfoEntry linux_console = read_terminfo("linux");
  EXPECT_TRUE(linux_console.found);
  EXPECT_EQ(linux_console.colours, 8);
  EXPECT_FALSE(linux_console.direct_colour);
  EXPECT_EQ(linux_console.enter_alternate_screen, "");
  // rfind from position 0 matches only at the start, so the entry may add further codes after this
  // one.
  EXPECT_EQ(linux_console.hide_cursor.rfind("\033[?25l", 0), 0u) << linux_console.hide_cursor;

  const TerminfoEntry xterm = read_terminfo("xterm-256color");
  EXPECT_EQ(xterm.colours, 256);
  EXPECT_EQ(xterm.enter_alternate_screen.rfind("\033[?1049h", 0), 0u);
  EXPECT_EQ(xterm.leave_alternate_screen.rfind("\033[?1049l", 0), 0u);

  const TerminfoEntry vt100 = read_terminfo("vt100");  // its strings carry padding: $<50> and so
  EXPECT_TRUE(vt100.found);
  EXPECT_EQ(vt100.colours, -1);
  // The delay mark is an instruction to tputs, not text for the terminal: written out unprocessed,
  // $<50> would appear on the screen.
  EXPECT_EQ(vt100.clear, "\033[H\033[J");

  EXPECT_FALSE(read_terminfo("no-such-terminal-type").found);
  EXPECT_FALSE(read_terminfo("").found);
  // Still here: setupterm neither printed nor exited, and the next lookup works.
  EXPECT_TRUE(read_terminfo("screen").found);
}

}  // namespace
}  // namespace fracticon::platform

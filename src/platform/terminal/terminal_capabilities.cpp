#include "platform/terminal/terminal_capabilities.h"

#include <unistd.h>

// Last: curses.h and term.h define many names, capabilities such as "columns" among them, as
// macros.
#include <curses.h>
#include <term.h>

namespace fracticon::platform {
namespace {

// A string capability without its padding ("$<5>", "$<2*/>"): padding is for terminals on slow
// serial lines, and the delays it stands for are not needed on anything that shows colours.
std::string string_capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  std::string_view text(value);
  std::string result;
  while (!text.empty()) {
    const auto start = text.find("$<");
    const auto end = start == std::string_view::npos ? start : text.find('>', start);
    if (end == std::string_view::npos) {
      result += text;
      break;
    }
    result += text.substr(0, start);
    text.remove_prefix(end + 1);
  }
  return result;
}

bool flag_capability(const char* name) { return tigetflag(name) > 0; }

}  // namespace

TerminfoEntry read_terminfo(const char* term) {
  TerminfoEntry entry;
  int error = 0;
  // With an error pointer setupterm reports a missing entry or database instead of printing and
  // exiting.
  if (setupterm(term, STDOUT_FILENO, &error) != OK) return entry;
  entry.found = true;
  entry.colours = tigetnum("colors");
  if (entry.colours < 0) entry.colours = -1;
  entry.direct_colour = flag_capability("RGB") || flag_capability("Tc");
  entry.enter_alternate_screen = string_capability("smcup");
  entry.leave_alternate_screen = string_capability("rmcup");
  entry.hide_cursor = string_capability("civis");
  entry.show_cursor = string_capability("cnorm");
  entry.clear = string_capability("clear");
  del_curterm(cur_term);
  return entry;
}

std::optional<ColourDepth> choose_colour_depth(std::optional<ColourDepth> asked,
                                               std::string_view colorterm, std::string_view term,
                                               const TerminfoEntry& entry) {
  if (asked) return asked;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColourDepth::kTrueColour;
  if (!entry.found) {
    return term.find("256color") != std::string_view::npos ? ColourDepth::k256 : ColourDepth::k8;
  }
  if (entry.direct_colour) return ColourDepth::kTrueColour;
  if (entry.colours >= 256) return ColourDepth::k256;
  if (entry.colours >= 16) return ColourDepth::k16;
  if (entry.colours >= 8) return ColourDepth::k8;
  return std::nullopt;
}

ScreenSequences screen_sequences(const TerminfoEntry& entry) {
  TerminfoEntry xterm;
  xterm.enter_alternate_screen = "\033[?1049h";
  xterm.leave_alternate_screen = "\033[?1049l";
  xterm.hide_cursor = "\033[?25l";
  xterm.show_cursor = "\033[?25h";
  xterm.clear = "\033[H\033[2J";
  const TerminfoEntry& use = entry.found ? entry : xterm;

  // The cursor is hidden only where it can be shown again: an entry with civis and no cnorm would
  // leave the user's terminal without one.
  const bool hides_cursor = !use.hide_cursor.empty() && !use.show_cursor.empty();
  ScreenSequences sequences;
  sequences.enter = use.enter_alternate_screen + (hides_cursor ? use.hide_cursor : "") + "\033[H";
  sequences.leave = "\030\033[0m";
  if (use.enter_alternate_screen.empty()) {
    sequences.leave += use.clear.empty() ? "\033[H\033[2J" : use.clear;
  }
  sequences.leave += (hides_cursor ? use.show_cursor : "") + use.leave_alternate_screen;
  return sequences;
}

}  // namespace fracticon::platform

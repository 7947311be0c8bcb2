// The terminal way out: the live animation drawn in the terminal on standard output.
#pragma once

#include <QImage>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "platform/sink/frame_sink.h"
#include "platform/terminal/terminal_colours.h"
#include "platform/terminal/terminal_frame.h"
#include "platform/terminal/terminal_keys.h"

namespace fracticon::platform {

// Takes over the terminal while it lives: alternate screen and hidden cursor where terminfo has
// them for TERM, keys unechoed, read as they come and without flow control (q or Esc quits the
// event loop with status 0). The terminal is put back when this is destroyed, and also when a
// signal ends the program before that can happen; one without an alternate screen is cleared. A
// stop (Ctrl-Z, SIGTSTP) puts the terminal back first; when the program continues the view takes
// the terminal over again and draws the whole picture anew.
class TerminalView : public FrameSink {
 public:
  // `style`: half blocks where the terminal shows UTF-8, else coloured spaces. `colours`: the depth
  // the user asked for, else the one TERM, COLORTERM and terminfo give (choose_colour_depth).
  // Throws std::runtime_error, before the terminal is changed, when standard output is not a
  // terminal or the terminal shows no colours, and when it cannot be written.
  TerminalView(TerminalStyle style, std::optional<ColourDepth> colours);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // Draws the frame with one write, fitted to the terminal's size at that moment.
  void show_frame(const QImage& frame) override;

 private:
  void read_keys();

  TerminalStyle style_;
  ColourDepth depth_ = ColourDepth::kTrueColour;
  TerminalKeys keys_;
  std::unique_ptr<QSocketNotifier> key_notifier_;
  QTimer escape_wait_;  // for the rest of what a read of keys left open
  TerminalSize size_;   // the size the screen was last laid out for
  std::string text_;    // one frame's output, kept to reuse its memory
};

}  // namespace fracticon::platform

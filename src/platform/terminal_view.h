// The terminal way out: the live animation drawn in the terminal on standard output.
#pragma once

#include <QImage>
#include <QSocketNotifier>
#include <memory>
#include <string>

#include "platform/qt_icon_platform.h"
#include "platform/terminal_frame.h"
#include "platform/terminal_keys.h"

namespace fracticon::platform {

// Takes over the terminal while it lives: alternate screen, hidden cursor, keys unechoed, read as
// they come and without flow control (q or Esc quits the event loop with status 0). The terminal
// is put back when this is destroyed, and also when a signal ends the program before that can
// happen. A stop (Ctrl-Z, SIGTSTP) puts the terminal back first; when the program continues the
// view takes the terminal over again and draws the whole picture anew.
class TerminalView : public QtIconPlatform {
 public:
  // `style`: half blocks where the terminal shows UTF-8, else coloured spaces. Throws
  // std::runtime_error when standard output is not a terminal or cannot be written.
  explicit TerminalView(TerminalStyle style);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

 protected:
  // Draws the frame with one write, fitted to the terminal's size at that moment.
  void show_frame(const QImage& frame) override;

 private:
  void read_keys();

  TerminalStyle style_;
  TerminalKeys keys_;
  std::unique_ptr<QSocketNotifier> key_notifier_;
  TerminalSize size_;  // the size the screen was last laid out for
  std::string text_;   // one frame's output, kept to reuse its memory
};

}  // namespace fracticon::platform

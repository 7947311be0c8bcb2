// The terminal way out: the live animation drawn in the terminal on standard output.
#pragma once

#include <QImage>
#include <QSocketNotifier>
#include <memory>
#include <string>

#include "platform/qt_icon_platform.h"
#include "platform/terminal_frame.h"

namespace fracticon::platform {

// Takes over the terminal while it lives: alternate screen, hidden cursor, keys unechoed and read
// one by one (q or Esc quits the event loop with status 0). The terminal is put back when this is
// destroyed, and also when a signal ends the program before that can happen.
class TerminalView : public QtIconPlatform {
 public:
  // Throws std::runtime_error when standard output is not a terminal.
  TerminalView();
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

 protected:
  // Draws the frame with one write, fitted to the terminal's size at that moment.
  void show_frame(const QImage& frame) override;

 private:
  void read_keys();

  std::unique_ptr<QSocketNotifier> keys_;
  TerminalSize size_;  // the size the screen was last laid out for
  std::string text_;   // one frame's output, kept to reuse its memory
};

}  // namespace fracticon::platform

// What the user does with the preview window, from wherever it is done: the tray icon's click and
// menu show or hide it, and the window's close button (or Esc, q) hides it instead of ending the
// program while something can bring it back.
#pragma once

#include <QObject>
#include <functional>

#include "platform/desktop/preview_window.h"

namespace fracticon::platform {

class PreviewController {
 public:
  explicit PreviewController(PreviewWindow& window);
  PreviewController(const PreviewController&) = delete;
  PreviewController& operator=(const PreviewController&) = delete;

  bool shown() const { return window_.isVisible(); }
  // Shows the window in front, or hides it.
  void show(bool shown);
  void toggle() { show(!shown()); }

  // From now on, closing the window only hides it while `can_bring_back()` says so (without this,
  // closing it ends the program).
  void hide_on_close_while(std::function<bool()> can_bring_back);

  // Calls `changed` whenever the window is shown or hidden, until this controller goes.
  void when_shown_changes(std::function<void()> changed);

 private:
  PreviewWindow& window_;
  QObject context_;  // owns the connections to the window
};

}  // namespace fracticon::platform

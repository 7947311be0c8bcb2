// What the user does with the preview window, from wherever it is done: the tray icon's click and
// menu show or hide it, and the window's close button (or Esc, q) hides it instead of ending the
// program while something can bring it back.
#pragma once

#include <functional>

#include "platform/desktop/preview.h"

namespace fracticon::platform {

class PreviewController {
 public:
  explicit PreviewController(Preview& window) : window_(window) {}
  PreviewController(const PreviewController&) = delete;
  PreviewController& operator=(const PreviewController&) = delete;

  bool shown() const { return window_.shown(); }
  // Shows the window in front, or hides it.
  void show(bool shown) { window_.show(shown); }
  void toggle() { show(!shown()); }

  // From now on, closing the window only hides it while `can_bring_back()` says so (without this,
  // closing it ends the program).
  void hide_on_close_while(std::function<bool()> can_bring_back) {
    window_.hide_on_close = std::move(can_bring_back);
  }

  // Calls `changed` whenever the window is shown or hidden.
  void when_shown_changes(std::function<void()> changed) {
    window_.shown_changed = std::move(changed);
  }

 private:
  Preview& window_;
};

}  // namespace fracticon::platform

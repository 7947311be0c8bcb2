/*
 * Turns requests to show, hide or toggle the preview into calls on a window that it borrows and
 * that must outlive it.
 */
#include "platform/desktop/preview_controller.h"

#include <utility>

namespace fracticon::platform {

PreviewController::PreviewController(PreviewWindow& window) : window_(window) {}

void PreviewController::show(bool shown) {
  if (shown) {
    window_.show();
    window_.raise();
    window_.requestActivate();
  } else {
    window_.hide();
  }
}

void PreviewController::hide_on_close_while(std::function<bool()> can_bring_back) {
  window_.hide_on_close = std::move(can_bring_back);
}

void PreviewController::when_shown_changes(std::function<void()> changed) {
  // With context_ as the receiver, Qt drops the connection when the controller is destroyed.
  QObject::connect(&window_, &QWindow::visibleChanged, &context_, std::move(changed));
}

}  // namespace fracticon::platform

#include "platform/desktop/desktop_icon.h"

#include <QCoreApplication>
#include <algorithm>

#include "platform/desktop/preview_window.h"
#include "platform/desktop/x11_preview_window.h"

namespace fracticon::platform {
namespace {

std::unique_ptr<Preview> make_window() {
  if (auto x11 = X11PreviewWindow::on_qt_connection()) {
    // A window destroyed from outside ends the program as closing it does.
    x11->destroyed = [] { QCoreApplication::exit(0); };
    return x11;
  }
  return std::make_unique<PreviewWindow>();
}

}  // namespace

DesktopIcon::DesktopIcon(Options options) : options_(options), window_(make_window()) {}

DesktopIcon::DesktopIcon() : DesktopIcon(Options{}) {}

void DesktopIcon::show_frame(const QImage& frame) {
  const bool first = window_->frame().isNull();
  const bool icon = frames_ == 0;
  frames_ = (frames_ + 1) % std::max(1, options_.icon_every);
  window_->set_frame(frame, icon);
  if (first && options_.window_at_start) window_->show(true);  // with this frame as its icon
}

}  // namespace fracticon::platform

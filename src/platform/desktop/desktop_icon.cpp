#include "platform/desktop/desktop_icon.h"

#include <QIcon>
#include <QPixmap>
#include <cstdint>

#include "renderer/pixels.h"

namespace fracticon::platform {

DesktopIcon::DesktopIcon(Options options) : options_(options) {
  window_.about_to_show = [this] {
    if (window_.frame().isNull()) return;
    if (!wayland_icon_.available()) {
      set_icon(window_.frame());
      return;
    }
    // On Wayland the toplevel is made as the window is shown, after this: the icon is set once
    // that is done, before Qt goes back to the compositor's events (whose configure its first
    // picture, and so the window's first appearance, waits for).
    QMetaObject::invokeMethod(
        &context_,
        [this] {
          if (window_.isVisible()) set_icon(window_.frame());
        },
        Qt::QueuedConnection);
  };
}

DesktopIcon::DesktopIcon() : DesktopIcon(Options{}) {}

void DesktopIcon::show_frame(const QImage& frame) {
  const bool first = window_.frame().isNull();
  window_.set_frame(frame);
  if (first && options_.window_at_start) {
    window_.show();  // with this frame as its icon
    return;
  }
  // A hidden (withdrawn) window is on no taskbar: its icon waits until it is shown.
  if (window_.isVisible()) set_icon(frame);
}

void DesktopIcon::set_icon(const QImage& frame) {
  const std::uint8_t* in = frame.constBits();
  if (x11_icon_.available()) {
    to_straight_argb(in, x11_icon_.pixels(), kIconSide * kIconSide);
    x11_icon_.set();
    return;
  }
  if (wayland_icon_.available()) {
    wayland_icon_.set(in);
    return;
  }
  QImage straight(kIconSide, kIconSide, QImage::Format_ARGB32);
  to_straight_argb(in, reinterpret_cast<std::uint32_t*>(straight.bits()), kIconSide * kIconSide);
  // NoFormatConversion keeps the straight ARGB as it is: a premultiplied copy would round away the
  // colours of the faint pixels.
  window_.setIcon(QIcon(QPixmap::fromImage(std::move(straight), Qt::NoFormatConversion)));
}

}  // namespace fracticon::platform

#include "platform/desktop/desktop_icon.h"

#include <QIcon>
#include <QPixmap>
#include <cstdint>

#include "renderer/pixels.h"

namespace fracticon::platform {

DesktopIcon::DesktopIcon(Options options) : options_(options) {}

DesktopIcon::DesktopIcon() : DesktopIcon(Options{}) {}

void DesktopIcon::show_frame(const QImage& frame) {
  // Fresh images every frame: the window keeps the last ones, so writing into them would copy.
  QImage picture(kIconSide, kIconSide, QImage::Format_RGB32);
  QImage straight;
  std::uint32_t* icon = nullptr;
  if (x11_icon_.available()) {
    icon = x11_icon_.pixels();
  } else {
    straight = QImage(kIconSide, kIconSide, QImage::Format_ARGB32);
    icon = reinterpret_cast<std::uint32_t*>(straight.bits());
  }
  const std::uint8_t* in = frame.constBits();
  auto* preview = reinterpret_cast<std::uint32_t*>(picture.bits());  // 128 words a row, no padding
  for (int i = 0; i < kIconSide * kIconSide; ++i) {
    const std::uint64_t both = convert_(in + 4 * i);
    icon[i] = static_cast<std::uint32_t>(both >> 32);
    preview[i] = static_cast<std::uint32_t>(both);
  }
  if (x11_icon_.available()) {
    x11_icon_.set();
  } else if (options_.window_at_start) {  // tray only: no window icon off X11
    // NoFormatConversion keeps the straight ARGB as it is: a premultiplied copy would round away
    // the colours of the faint pixels.
    window_.setIcon(QIcon(QPixmap::fromImage(std::move(straight), Qt::NoFormatConversion)));
  }
  window_.set_picture(picture);
  if (!had_frame_) {
    had_frame_ = true;
    if (options_.window_at_start) window_.show();
  }
}

}  // namespace fracticon::platform

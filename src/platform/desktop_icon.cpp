#include "platform/desktop_icon.h"

#include <QIcon>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <cstring>

#include "renderer/pixels.h"

namespace fracticon::platform {

PreviewWindow::PreviewWindow() {
  setTitle(QStringLiteral("fracticon"));
  resize(2 * kIconSide, 2 * kIconSide);
  setMinimumSize(QSize(kIconSide, kIconSide));
}

QRect PreviewWindow::frame_rect() const {
  const int scale = std::max(1, std::min(width(), height()) / kIconSide);
  const int side = scale * kIconSide;
  return QRect((width() - side) / 2, (height() - side) / 2, side, side);
}

void PreviewWindow::set_frame(const QImage& frame) {
  frame_ = frame;
  stale_ = true;
  if (isExposed()) update(frame_rect());
}

void PreviewWindow::composite() {
  const int side = frame_rect().width();
  const int scale = side / kIconSide;
  if (scaled_.width() != side) scaled_ = QImage(side, side, QImage::Format_RGB32);
  const int stride = static_cast<int>(scaled_.bytesPerLine() / sizeof(QRgb));
  QRgb* const pixels = reinterpret_cast<QRgb*>(scaled_.bits());
  const std::uint8_t* const in = frame_.constBits();
  for (int row = 0; row < kIconSide; ++row) {
    QRgb* const out = pixels + stride * scale * row;
    const std::uint8_t* const source = in + kIconRowBytes * row;
    if (frame_.isNull()) {
      std::fill_n(out, side, 0xFF000000u | kBackground);
    } else if (scale == 2) {  // the default size: both copies of a pixel in one store
      for (int col = 0; col < kIconSide; ++col) {
        const std::uint64_t colour = 0xFF000000u | over_(source + 4 * col);
        const std::uint64_t pair = colour << 32 | colour;
        std::memcpy(out + 2 * col, &pair, sizeof pair);
      }
    } else {
      for (int col = 0; col < kIconSide; ++col) {
        std::fill_n(out + scale * col, scale, 0xFF000000u | over_(source + 4 * col));
      }
    }
    for (int copy = 1; copy < scale; ++copy) {
      std::memcpy(out + stride * copy, out, sizeof(QRgb) * side);
    }
  }
  stale_ = false;
}

void PreviewWindow::paintEvent(QPaintEvent* event) {
  const QRect target = frame_rect();
  if (stale_ || scaled_.width() != target.width()) composite();
  QPainter painter(this);
  if (!target.contains(event->rect())) {
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromRgb(kBackground));
  }
  painter.drawImage(target.topLeft(), scaled_);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Q) {
    close();
    return;
  }
  QRasterWindow::keyPressEvent(event);
}

DesktopIcon::DesktopIcon() { window_.show(); }

void DesktopIcon::show_frame(const QImage& frame) {
  const std::uint8_t* in = frame.constBits();
  if (x11_icon_.available()) {
    std::uint32_t* out = x11_icon_.pixels();
    for (int i = 0; i < kIconSide * kIconSide; ++i) out[i] = straight_(in + 4 * i);
    x11_icon_.set();
  } else {
    QImage straight(kIconSide, kIconSide, QImage::Format_ARGB32);
    auto* out = reinterpret_cast<std::uint32_t*>(straight.bits());  // rows of 128 words, no padding
    for (int i = 0; i < kIconSide * kIconSide; ++i) out[i] = straight_(in + 4 * i);
    // NoFormatConversion keeps the straight ARGB as it is: a premultiplied copy would round away
    // the colours of the faint pixels.
    window_.setIcon(QIcon(QPixmap::fromImage(std::move(straight), Qt::NoFormatConversion)));
  }
  window_.set_frame(frame);
}

}  // namespace fracticon::platform

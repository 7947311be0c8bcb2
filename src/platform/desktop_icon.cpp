#include "platform/desktop_icon.h"

#include <QIcon>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include "renderer/pixels.h"

namespace fracticon::platform {

PreviewWindow::PreviewWindow()
    : composited_(kIconSide, kIconSide, QImage::Format_RGB32) {
  composited_.fill(QColor::fromRgb(kBackground));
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
  for (int row = 0; row < kIconSide; ++row) {
    const std::uint8_t* in = frame.constScanLine(row);
    auto* out = reinterpret_cast<QRgb*>(composited_.scanLine(row));
    for (int col = 0; col < kIconSide; ++col) {
      out[col] = 0xFF000000u | composite_over(in + 4 * col, kBackground);
    }
  }
  if (isExposed()) update(frame_rect());
}

void PreviewWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect target = frame_rect();
  if (!target.contains(event->rect())) {
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromRgb(kBackground));
  }
  painter.drawImage(target, composited_);  // no smoothing: nearest neighbour
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Q) {
    close();
    return;
  }
  QRasterWindow::keyPressEvent(event);
}

DesktopIcon::DesktopIcon() : straight_(kIconSide, kIconSide, QImage::Format_ARGB32) {
  window_.show();
}

void DesktopIcon::show_frame(const QImage& frame) {
  for (int row = 0; row < kIconSide; ++row) {
    to_straight_argb(frame.constScanLine(row), reinterpret_cast<std::uint32_t*>(straight_.scanLine(row)),
                     kIconSide);
  }
  // NoFormatConversion keeps the straight ARGB as it is: a premultiplied copy would round away the
  // colours of the faint pixels.
  window_.setIcon(QIcon(QPixmap::fromImage(straight_, Qt::NoFormatConversion)));
  window_.set_frame(frame);
}

}  // namespace fracticon::platform

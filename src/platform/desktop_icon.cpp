/*
 * Turns each frame into the window's icon and an enlarged picture in the preview. show_frame()
 * converts the pixels to straight alpha for the icon, through X11 or else through QIcon, then
 * passes the untouched premultiplied frame to the preview. The preview keeps that frame, so expose
 * and update events can redraw it between frames. All drawing goes through render(), which picks
 * the area and the surface, and draw_frame(), which composites and enlarges.
 */
#include "platform/desktop_icon.h"

#include <QExposeEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <cstring>

#include "renderer/pixels.h"

namespace fracticon::platform {

PreviewWindow::PreviewWindow() : store_(this) {
  setTitle(QStringLiteral("fracticon"));
  resize(2 * kIconSide, 2 * kIconSide);
  setMinimumSize(QSize(kIconSide, kIconSide));
}

QRect PreviewWindow::frame_rect() const {
  // Whole scales only: a 300 x 500 window gives 300 / 128 = 2, so a side of 256 at (22, 122).
  // Below 128 the scale stays 1 and the offsets go negative.
  const int scale = std::max(1, std::min(width(), height()) / kIconSide);
  const int side = scale * kIconSide;
  return QRect((width() - side) / 2, (height() - side) / 2, side, side);
}

void PreviewWindow::set_frame(const QImage& frame) {
  frame_ = frame;
  // The margins keep the background from the last whole drawing, so a new frame repaints its own
  // rectangle only.
  if (isExposed()) render(false);
}

bool PreviewWindow::event(QEvent* event) {
  if (event->type() == QEvent::UpdateRequest) {
    if (isExposed()) render(true);
    return true;
  }
  return QWindow::event(event);
}

void PreviewWindow::exposeEvent(QExposeEvent*) {
  if (isExposed()) render(true);
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
  // The store takes the new size before the next paint; the requested update then redraws
  // everything, since the frame's rectangle may have moved.
  store_.resize(event->size());
  requestUpdate();
}

void PreviewWindow::render(bool whole) {
  const QRect target = frame_rect();
  const QRegion region = whole ? QRegion(QRect(QPoint(0, 0), size())) : QRegion(target);
  store_.beginPaint(region);
  auto* image = dynamic_cast<QImage*>(store_.paintDevice());
  // draw_frame() writes 32-bit words without clipping, so the direct path needs one image pixel
  // per window unit, a 32-bit format and the whole target inside the image.
  const bool direct = image != nullptr && image->devicePixelRatio() == 1.0 &&
                      (image->format() == QImage::Format_RGB32 ||
                       image->format() == QImage::Format_ARGB32_Premultiplied) &&
                      image->rect().contains(target);
  if (direct) {
    if (whole) image->fill(QColor::fromRgb(kBackground));
    draw_frame(reinterpret_cast<QRgb*>(image->scanLine(target.top())) + target.left(),
               static_cast<int>(image->bytesPerLine() / sizeof(QRgb)), target.width() / kIconSide);
  } else {
    // Scaled screens and unusual backing stores: the same picture through a painter.
    QImage scaled(target.size(), QImage::Format_RGB32);
    draw_frame(reinterpret_cast<QRgb*>(scaled.bits()),
               static_cast<int>(scaled.bytesPerLine() / sizeof(QRgb)), target.width() / kIconSide);
    QPainter painter(store_.paintDevice());
    if (whole) painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromRgb(kBackground));
    painter.drawImage(target.topLeft(), scaled);
  }
  store_.endPaint();
  store_.flush(region);
}

void PreviewWindow::draw_frame(QRgb* origin, int stride, int scale) {
  const int side = scale * kIconSide;
  for (int row = 0; row < kIconSide; ++row) {
    QRgb* const out = origin + stride * scale * row;
    if (frame_.isNull()) {
      std::fill_n(out, side, 0xFF000000u | kBackground);
    } else if (scale == 2) {  // the default size: both copies of a pixel in one store
      const std::uint8_t* const source = frame_.constScanLine(row);
      for (int col = 0; col < kIconSide; ++col) {
        const std::uint64_t colour = 0xFF000000u | over_(source + 4 * col);
        // Both halves are equal, so the byte order does not matter, and memcpy needs no 8-byte
        // alignment.
        const std::uint64_t pair = colour << 32 | colour;
        std::memcpy(out + 2 * col, &pair, sizeof pair);
      }
    } else {
      const std::uint8_t* const source = frame_.constScanLine(row);
      for (int col = 0; col < kIconSide; ++col) {
        std::fill_n(out + scale * col, scale, 0xFF000000u | over_(source + 4 * col));
      }
    }
    for (int copy = 1; copy < scale; ++copy) {
      std::memcpy(out + stride * copy, out, sizeof(QRgb) * side);
    }
  }
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Q) {
    close();
    return;
  }
  QWindow::keyPressEvent(event);
}

DesktopIcon::DesktopIcon() { window_.show(); }

void DesktopIcon::show_frame(const QImage& frame) {
  const std::uint8_t* in = frame.constBits();
  if (x11_icon_.available()) {
    std::uint32_t* out = x11_icon_.pixels();
    // Indexing straight through relies on 128 x 128 pixels of four bytes with no row padding.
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

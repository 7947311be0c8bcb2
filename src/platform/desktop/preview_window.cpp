/*
 * Draws the latest frame, enlarged by a whole factor, into a window and handles its events. New
 * frames repaint only the frame's square, while expose and update events repaint the background as
 * well; both go through render(), which prefers the X11 blit and otherwise paints the backing
 * store. The two ways share the step that lays the frame over the background. Closing asks the
 * hide_on_close callback whether to hide instead.
 */
#include "platform/desktop/preview_window.h"

#include <QCloseEvent>
#include <QExposeEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/shared/user_messages.h"
#include "renderer/pixels.h"

namespace fracticon::platform {

PreviewWindow::PreviewWindow() : store_(this) {
  setTitle(QStringLiteral("fracticon"));
  resize(2 * kIconSide, 2 * kIconSide);
  setMinimumSize(QSize(kIconSide, kIconSide));
}

QRect PreviewWindow::frame_rect() const {
  // The shorter side decides: a 300 x 500 window gives 300 / 128 = 2, a side of 256 and the corner
  // (22, 122). A window under 128 still gets scale 1, with a negative corner.
  const int scale = std::max(1, std::min(width(), height()) / kIconSide);
  const int side = scale * kIconSide;
  return QRect((width() - side) / 2, (height() - side) / 2, side, side);
}

void PreviewWindow::set_frame(const QImage& frame) {
  frame_ = frame;
  if (isExposed()) render(false);
}

void PreviewWindow::showEvent(QShowEvent* event) {
  // Runs before the base class handles the event, so the callback can still set what must be in
  // place when the window appears.
  if (about_to_show) about_to_show();
  QWindow::showEvent(event);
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
  store_.resize(event->size());
  // The frame's square moves with the size, so the update event that follows redraws everything,
  // background included.
  requestUpdate();
}

void PreviewWindow::render(bool whole) {
  // Qt's painters cannot draw on screens of fewer than 16 bits a pixel (it would complain at every
  // frame): there the preview stays empty, and the icon, which the desktop draws, still animates.
  if (screen() != nullptr && screen()->depth() < 16) {
    if (!warned_) {
      warned_ = true;
      warn(
          "the preview cannot be drawn on this screen of fewer than 16 bits a pixel; the icon "
          "still animates");
    }
    return;
  }
  const QRect target = frame_rect();
  // ready() has to come first: it builds the server-side objects that draw() uses. The blit works
  // in device pixels, hence the ratio of exactly 1.
  if (devicePixelRatio() == 1.0 && blit_.ready()) {
    frame_over_background(blit_.pixels());
    blit_.draw(target, whole, kBackground);
    return;
  }
  const QRegion region = whole ? QRegion(QRect(QPoint(0, 0), size())) : QRegion(target);
  store_.beginPaint(region);
  auto* image = dynamic_cast<QImage*>(store_.paintDevice());
  // Writing straight into the image needs 32-bit pixels and a target wholly inside it; a negative
  // corner from a tiny window fails contains() and takes the painter, which clips.
  const bool direct = image != nullptr && image->devicePixelRatio() == 1.0 &&
                      (image->format() == QImage::Format_RGB32 ||
                       image->format() == QImage::Format_ARGB32_Premultiplied) &&
                      image->rect().contains(target);
  if (direct) {
    if (whole) image->fill(QColor::fromRgb(kBackground));
    // The stride is counted in pixels, not bytes, because draw_frame() steps through QRgb
    // pointers.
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

void PreviewWindow::frame_over_background(std::uint32_t* words) {
  if (frame_.isNull()) {
    // Before the first frame the square is plain opaque background.
    std::fill_n(words, kIconSide * kIconSide, 0xFF000000u | kBackground);
    return;
  }
  over_background(frame_.constBits(), kBackground, words, kIconSide * kIconSide);
}

void PreviewWindow::draw_frame(QRgb* origin, int stride, int scale) {
  std::array<std::uint32_t, kIconSide * kIconSide> picture;
  frame_over_background(picture.data());
  const int side = scale * kIconSide;
  for (int row = 0; row < kIconSide; ++row) {
    QRgb* const out = origin + stride * scale * row;
    const std::uint32_t* const in = picture.data() + kIconSide * row;
    if (scale == 2) {  // the default size
      for (int col = 0; col < kIconSide; ++col) out[2 * col] = out[2 * col + 1] = in[col];
    } else {
      for (int col = 0; col < kIconSide; ++col) std::fill_n(out + scale * col, scale, in[col]);
    }
    // Only the first of each scale rows is computed; the others are copies of it. At scale 3,
    // picture row 1 fills output row 3, then is copied to rows 4 and 5.
    for (int copy = 1; copy < scale; ++copy) {
      std::memcpy(out + stride * copy, out, sizeof(QRgb) * side);
    }
  }
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Q) {
    // Goes through closeEvent(), so the keys hide or close by the same rule as the close button.
    close();
    return;
  }
  QWindow::keyPressEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
  if (hide_on_close && hide_on_close()) {
    event->ignore();
    hide();
    return;
  }
  QWindow::closeEvent(event);
}

}  // namespace fracticon::platform

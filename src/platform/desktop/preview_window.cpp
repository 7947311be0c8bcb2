#include "platform/desktop/preview_window.h"

#include <QCloseEvent>
#include <QExposeEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/messages/user_messages.h"
#include "platform/pixels/straight_over.h"
#include "renderer/pixels.h"

namespace fracticon::platform {

PreviewWindow::PreviewWindow() : store_(this) {
  setTitle(QStringLiteral("fracticon"));
  resize(2 * kIconSide, 2 * kIconSide);
  setMinimumSize(QSize(kIconSide, kIconSide));
  QObject::connect(this, &QWindow::visibleChanged, this, [this] {
    if (shown_changed) shown_changed();
  });
  QObject::connect(this, &QWindow::windowStateChanged, this, [this] {
    if (shown_changed) shown_changed();
  });
}

// QWindow's own end hides the window, which says so: nobody hears of it by then (what listened
// may be gone already, and this window's callbacks are).
PreviewWindow::~PreviewWindow() {
  QObject::disconnect(this, &QWindow::visibleChanged, nullptr, nullptr);
  QObject::disconnect(this, &QWindow::windowStateChanged, nullptr, nullptr);
}

void PreviewWindow::set_icon() {
  if (frame().isNull()) return;
  if (wayland_icon_.available()) {
    wayland_icon_.set(frame().constBits());
    return;
  }
  QImage straight(kIconSide, kIconSide, QImage::Format_ARGB32);
  to_straight_argb(frame().constBits(), reinterpret_cast<std::uint32_t*>(straight.bits()),
                   kIconSide * kIconSide);
  // NoFormatConversion keeps the straight ARGB as it is: a premultiplied copy would round away the
  // colours of the faint pixels.
  setIcon(QIcon(QPixmap::fromImage(std::move(straight), Qt::NoFormatConversion)));
}

void PreviewWindow::show(bool shown) {
  if (shown) {
    QWindow::show();
    if (windowStates().testFlag(Qt::WindowMinimized)) {
      setWindowStates(windowStates() & ~Qt::WindowMinimized);
    }
    raise();
    requestActivate();
  } else {
    hide();
  }
}

QRect PreviewWindow::frame_rect() const {
  // The shorter side decides: a 300 x 500 window gives 300 / 128 = 2, a side of 256 and the corner
  // (22, 122). A window under 128 still gets scale 1, with a negative corner.
  const int scale = std::max(1, std::min(width(), height()) / kIconSide);
  const int side = scale * kIconSide;
  return QRect((width() - side) / 2, (height() - side) / 2, side, side);
}

void PreviewWindow::frame_changed(bool icon) {
  if (isExposed()) render(false);
  // A hidden (withdrawn) window is on no taskbar: its icon waits until it is shown.
  if (isVisible() && icon) set_icon();
}

// Qt sends this after making the native window and before mapping it.
void PreviewWindow::showEvent(QShowEvent* event) {
  if (wayland_icon_.available()) {
    // On Wayland the toplevel is made as the window is shown, after this: the icon is set once
    // that is done, before Qt goes back to the compositor's events (whose configure its first
    // picture, and so the window's first appearance, waits for).
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (isVisible()) set_icon();
        },
        Qt::QueuedConnection);
  } else {
    set_icon();
  }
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
  const QRegion region = whole ? QRegion(QRect(QPoint(0, 0), size())) : QRegion(target);
  store_.beginPaint(region);
  auto* image = dynamic_cast<QImage*>(store_.paintDevice());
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
  std::array<std::uint32_t, kIconSide * kIconSide> picture;
  if (frame().isNull()) {
    picture.fill(0xFF000000u | kBackground);
  } else {
    straight_over(frame().constBits(), kBackground, picture.data(), kIconSide * kIconSide);
  }
  const int side = scale * kIconSide;
  for (int row = 0; row < kIconSide; ++row) {
    QRgb* const out = origin + stride * scale * row;
    const std::uint32_t* const in = picture.data() + kIconSide * row;
    if (scale == 2) {  // the default size
      for (int col = 0; col < kIconSide; ++col) out[2 * col] = out[2 * col + 1] = in[col];
    } else {
      for (int col = 0; col < kIconSide; ++col) std::fill_n(out + scale * col, scale, in[col]);
    }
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

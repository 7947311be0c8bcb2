#include "platform/desktop/desktop_icon.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QExposeEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <cstdio>
#include <cstring>

#include "platform/shared/user_messages.h"
#include "platform/tray/tray.h"
#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "renderer/tick_clock.h"

namespace fracticon::platform {

PreviewWindow::PreviewWindow() : store_(this) {
  setTitle(QStringLiteral("fracticon"));
  resize(2 * kIconSide, 2 * kIconSide);
  setMinimumSize(QSize(kIconSide, kIconSide));
}

QRect PreviewWindow::frame_rect() const {
  const int scale = std::max(1, std::min(width(), height()) / kIconSide);
  const int side = scale * kIconSide;
  return QRect((width() - side) / 2, (height() - side) / 2, side, side);
}

void PreviewWindow::set_picture(const QImage& picture) {
  picture_ = picture;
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
  store_.resize(event->size());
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
  const int side = scale * kIconSide;
  for (int row = 0; row < kIconSide; ++row) {
    QRgb* const out = origin + stride * scale * row;
    if (picture_.isNull()) {
      std::fill_n(out, side, 0xFF000000u | kBackground);
    } else {
      const auto* const in = reinterpret_cast<const QRgb*>(picture_.constScanLine(row));
      if (scale == 2) {  // the default size
        for (int col = 0; col < kIconSide; ++col) out[2 * col] = out[2 * col + 1] = in[col];
      } else {
        for (int col = 0; col < kIconSide; ++col) std::fill_n(out + scale * col, scale, in[col]);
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

void PreviewWindow::closeEvent(QCloseEvent* event) {
  if (hide_on_close && hide_on_close()) {
    event->ignore();
    hide();
    return;
  }
  QWindow::closeEvent(event);
}

DesktopIcon::DesktopIcon(Options options) : options_(options) {
  if (options_.tray) {
    tray_ = std::make_unique<Tray>(TrayIcon::Actions{[this] { return window_.isVisible(); },
                                                     [this](bool shown) { show_preview(shown); },
                                                     [] { QCoreApplication::exit(0); }});
    // Tray only: the tray brings the preview back even while its host is away. Else only while
    // the icon is in a tray; without one, closing the preview still ends the program.
    window_.hide_on_close = [this] { return !options_.window_at_start || tray_->in_tray(); };
    QObject::connect(&window_, &QWindow::visibleChanged, &window_,
                     [this] { tray_->preview_shown_changed(); });
  }
  // The window gets its icon before it is first shown: some desktops read the icon only once,
  // when the window appears. The picture is the Julia layer of the clock's first tick (no text
  // shows then), made without reading the clock, so the clock still starts at the first frame.
  QImage first(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
  draw_julia_layer_at(kFirstTick, first.bits());
  show_frame(first);
  if (options_.window_at_start) window_.show();
}

DesktopIcon::DesktopIcon() : DesktopIcon(Options{}) {}

DesktopIcon::~DesktopIcon() {
  // The window, destroyed after the tray icon, reports itself hidden on the way: nobody to tell.
  QObject::disconnect(&window_, &QWindow::visibleChanged, nullptr, nullptr);
}

void DesktopIcon::show_preview(bool shown) {
  if (shown) {
    window_.show();
    window_.raise();
    window_.requestActivate();
  } else {
    window_.hide();
  }
}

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
  if (tray_) tray_->show_frame(in);
  if (x11_icon_.available()) {
    x11_icon_.set();
  } else if (options_.window_at_start) {  // tray only: no window icon off X11
    // NoFormatConversion keeps the straight ARGB as it is: a premultiplied copy would round away
    // the colours of the faint pixels.
    window_.setIcon(QIcon(QPixmap::fromImage(std::move(straight), Qt::NoFormatConversion)));
  }
  window_.set_picture(picture);
}

}  // namespace fracticon::platform

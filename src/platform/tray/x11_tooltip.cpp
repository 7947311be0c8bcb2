#include "platform/tray/x11_tooltip.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/tray/popup_placement.h"

namespace fracticon::platform {
namespace {

// How long the pointer rests on the icon before its tooltip shows, as toolkits' tooltips wait.
constexpr std::chrono::milliseconds kRest{500};
// The tooltip's distance from the pointer: clear of the pointer's own picture below it.
constexpr int kGap = 16;

}  // namespace

X11Tooltip::X11Tooltip(QString text)
    : text_(std::move(text)), popup_("_NET_WM_WINDOW_TYPE_TOOLTIP", 0) {
  rest_.setSingleShot(true);
  rest_.setInterval(kRest);
  QObject::connect(&rest_, &QTimer::timeout, [this] { show(); });
}

void X11Tooltip::pointer_at(int x, int y) {
  if (!popup_.available() || popup_.mapped()) return;
  x_ = x;
  y_ = y;
  rest_.start();  // from now: the pointer moved
}

void X11Tooltip::hide() {
  rest_.stop();
  popup_.hide();
}

void X11Tooltip::show() {
  const QFont font = QGuiApplication::font();
  const QFontMetrics metrics(font);
  const int padding = std::max(3, metrics.height() / 4);
  const int width = metrics.horizontalAdvance(text_) + 2 * padding + 2;
  const int height = metrics.height() + 2 * padding;
  QImage picture(width, height, QImage::Format_RGB32);
  const QPalette palette = QGuiApplication::palette();
  QPainter painter(&picture);
  painter.fillRect(picture.rect(), palette.color(QPalette::ToolTipBase));
  painter.setPen(palette.color(QPalette::ToolTipText));
  painter.drawRect(0, 0, width - 1, height - 1);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, text_);
  painter.end();
  popup_.show(place_popup(x_, y_, width, height, popup_.monitor_at(x_, y_), kGap));
  popup_.draw(picture);
}

}  // namespace fracticon::platform

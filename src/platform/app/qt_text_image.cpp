#include "platform/app/qt_text_image.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <cstring>

namespace fracticon::platform {

QtTextImage::QtTextImage(int width, int height)
    : image_(width, height, QImage::Format_RGBA8888_Premultiplied) {
  image_.fill(Qt::transparent);
}

void QtTextImage::draw_text(std::string_view text, const FontRequest& request, int x, int y) {
  QFont font(
      QString::fromUtf8(request.family.data(), static_cast<qsizetype>(request.family.size())));
  font.setBold(request.bold);
  font.setPixelSize(request.pixel_size);  // pixels, so the screen's DPI does not change the glyphs
  // Without this, the user's X resources (Xft.hintstyle) would change the glyph pixels.
  font.setHintingPreference(QFont::PreferVerticalHinting);
  QPainter painter(&image_);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // (x, y) is the lower-left corner of the line in a y-up image: the baseline stands the font's
  // descent above it, counted here from the top.
  const QFontMetrics metrics(font);
  const int baseline = image_.height() - y - metrics.descent();
  painter.drawText(QPoint(x, baseline),
                   QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::vector<std::uint8_t> QtTextImage::capture(int x, int y, int width, int height) const {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * width * height), 0);
  const int top = image_.height() - y - height;  // the rectangle's top row, counted from the top
  for (int row = 0; row < height; ++row) {
    const int source_row = top + row;
    if (source_row < 0 || source_row >= image_.height()) continue;
    const int first = std::max(x, 0), last = std::min(x + width, image_.width());
    if (first >= last) continue;
    std::memcpy(&pixels[static_cast<std::size_t>(4 * (width * row + first - x))],
                image_.constScanLine(source_row) + 4 * first,
                static_cast<std::size_t>(4 * (last - first)));
  }
  return pixels;
}

}  // namespace fracticon::platform

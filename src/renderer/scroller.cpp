/*
 * Captures one line of text as a bitmap, then copies a moving window of it into the icon's pixels,
 * column by column, along a sine wave. MakeScrollText has to run first: DrawScroller reads the
 * bitmap through tbp and draws nothing while that is null. For a given bitmap, the tick alone
 * settles both the window's position and the wave's height in a column.
 */
#include "renderer/scroller.h"

#include <algorithm>
#include <cmath>

std::unique_ptr<fracticon::TextImage> textbuf;
std::vector<std::uint8_t> tbbir;
const std::uint8_t* tbp = nullptr;

namespace fracticon {
namespace {

constexpr int kCycleColumns = 2048;

// A text pixel is ink when its bytes, read as one signed integer red first, exceed 63.
bool is_ink(const std::uint8_t* text_pixel) {
  return static_cast<std::int32_t>(load_pixel(text_pixel)) > 63;
}

}  // namespace

int scroller_text_column(std::int32_t s, int i) {
  const int column = (s + i) % kCycleColumns;
  // A C++ remainder takes the dividend's sign: -1 becomes 2047, inside the gap.
  return column < 0 ? column + kCycleColumns : column;
}

int scroller_top(std::int32_t t, int i) {
  const double w = -static_cast<double>(t) * 0.05;  // negate in double: -INT_MIN overflows an int
  return static_cast<int>(16.0 * std::sin((w + i) * 0.03354) + 64.0 - 9.0);
}

}  // namespace fracticon

void MakeScrollText(fracticon::IconPlatform& platform) {
  using namespace fracticon;
  textbuf = platform.new_text_image(kTextImageWidth, kTextImageHeight);
  textbuf->draw_text(kScrollText, kScrollFont, 0, 0);
  tbbir = textbuf->capture(0, kTextCaptureY, kTextColumns, kTextRows);
  const bool drawn = tbbir.size() == static_cast<std::size_t>(kTextBytes) &&
                     std::any_of(tbbir.begin(), tbbir.end(), [](std::uint8_t b) { return b != 0; });
  if (drawn) {
    // tbp points into tbbir's own storage, so tbbir must not reallocate while tbp is in use.
    tbp = tbbir.data();
  } else {
    tbp = nullptr;
    platform.warn("no font could draw the scroll text; the icon runs without it");
  }
}

void DrawScroller(std::int32_t t, std::uint8_t* pixels) {
  using namespace fracticon;
  if (tbp == nullptr) return;
  const std::int32_t s = t / 30;  // one icon column every 30 ms
  for (int i = 1; i < kIconSide - 1; ++i) {
    const int tx = scroller_text_column(s, i);
    if (tx >= kTextColumns) continue;  // the gap between two passes
    const int top = scroller_top(t, i);
    const std::uint8_t* text_pixel = tbp + 4 * tx;
    for (int k = 0; k < kTextRows; ++k, text_pixel += kTextRowBytes) {
      if (!is_ink(text_pixel)) continue;
      store_pixel(pixels + icon_offset(top + k - 1, i - 1), kTextColour);
      // Column i + 1 writes its letters into icon column i after this shadow, so letters stay on
      // top.
      store_pixel(pixels + icon_offset(top + k, i), kShadowColour);
    }
  }
}

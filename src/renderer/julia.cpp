/*
 * Draws the fractal layer: julia() makes a palette from the clock and hands it with the constant
 * to julia_field. julia_field_reference computes the same field one pixel at a time, and the
 * vector kernel is meant to match it bit for bit. The escape count, 0 to 7, is the index into the
 * palette.
 */
#include "renderer/julia.h"

#include <cmath>

#include "renderer/julia_kernel.h"
#include "renderer/tick_clock.h"

namespace fracticon {

Palette julia_palette(std::int32_t t) {
  const double tick = t;
  const double phase_red = -tick * 0.00102;  // red turns the other way round to green and blue
  const double phase_green = tick * 0.00141 + 2.0;
  const double phase_blue = tick * 0.00173 + 1.0;
  const auto channel = [](double angle) -> PixelWord {
    // Runs from 1 to 255, so a channel fits its byte and does not spill into its neighbour when
    // shifted.
    return static_cast<PixelWord>(static_cast<int>(127.0 * std::sin(angle) + 128.0));
  };
  Palette pal{};
  pal[0] = 0x00000000;
  for (int i = 1; i <= 6; ++i) {
    const double phi = (i * 3.142) * 0.125;  // 3.142 as written, not pi
    // Integer division: 31 for i = 1, 127 for i = 4, 191 for i = 6.
    const PixelWord alpha = static_cast<PixelWord>((255 * i) / 8);
    pal[i] = channel(phi + phase_red) << 24 | channel(phi + phase_green) << 16 |
             channel(phi + phase_blue) << 8 | alpha;
  }
  pal[7] = 0x000003FF;  // opaque, blue 3
  return pal;
}

int julia_escape_count(float x0, float y0, float c_re, float c_im) {
  float x = x0;
  float y = y0;
  float xx = x0 * x0;
  float yy = y0 * y0;
  int count = 0;
  for (int step = 1; step <= 7; ++step) {
    const float next_x = c_re + (xx - yy);
    // This needs the old x, so the new one waits in next_x.
    y = y * (2.0f * x) + c_im;
    x = next_x;
    xx = x * x;
    yy = y * y;
    if (!(xx + yy < 4.0f)) break;  // strict, and a NaN fails too
    ++count;
  }
  return count;
}

void julia_field_reference(int ci, int cr, const Palette& pal, std::uint8_t* pixels) {
  const float c_re = static_cast<float>(cr - 64) * (1.0f / 64.0f);
  const float c_im = static_cast<float>(ci - 64) * (1.0f / 64.0f);
  for (int row = 0; row < kIconSide / 2; ++row) {
    const float y0 = 2.0f - 0.03125f * static_cast<float>(row);
    for (int col = 0; col < kIconSide; ++col) {
      const float x0 = 0.03125f * static_cast<float>(col) - 2.0f;
      const PixelWord word = pal[julia_escape_count(x0, y0, c_re, c_im)];
      store_pixel(pixels + icon_offset(row, col), word);
      // z and -z have the same square, so the partner takes this count over: row 0, column 0 also
      // fills row 127, column 127.
      store_pixel(pixels + icon_offset(kIconSide - 1 - row, kIconSide - 1 - col), word);
    }
  }
}

}  // namespace fracticon

void julia(int ci, int cr, std::uint8_t* pixels) {
  const fracticon::Palette pal = fracticon::julia_palette(gettick());
  fracticon::julia_field(ci, cr, pal, pixels);
}

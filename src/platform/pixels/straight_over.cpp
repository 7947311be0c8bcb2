// The straight form over a background: the frame's pixels with alpha raised, then the
// premultiplied "over" of pixel_conversion, which is exact for pixels whose colour never exceeds
// their alpha.
#include "platform/pixels/straight_over.h"

#include <algorithm>
#include <array>

namespace fracticon::platform {
namespace {

// Pixels taken at a time: a fixed count lets the compiler vectorise the loop that raises alpha,
// and keeps the raised copy on the stack.
constexpr int kChunk = 256;

// The largest of the four bytes of pixel i into its alpha.
inline void raise_pixel(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict out, int i) {
  const std::uint8_t r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2], a = rgba[4 * i + 3];
  const std::uint8_t red_green = r > g ? r : g, blue_alpha = b > a ? b : a;
  out[4 * i] = r;
  out[4 * i + 1] = g;
  out[4 * i + 2] = b;
  out[4 * i + 3] = red_green > blue_alpha ? red_green : blue_alpha;
}

// kChunk pixels: a loop of a fixed length, which the compiler vectorises at -O2 (plain
// comparisons of values, not std::max's references, which it does not turn into vector maxima).
void raise_chunk(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict out) {
  for (int i = 0; i < kChunk; ++i) raise_pixel(rgba, out, i);
}

}  // namespace

void raise_alpha(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict out, int count) {
  int i = 0;
  for (; i + kChunk <= count; i += kChunk) raise_chunk(rgba + 4 * i, out + 4 * i);
  for (; i < count; ++i) raise_pixel(rgba, out, i);
}

Rgb straight_over(const std::uint8_t* rgba, Rgb background) {
  std::array<std::uint8_t, 4> raised;
  raise_pixel(rgba, raised.data(), 0);
  return composite_over(raised.data(), background);
}

void straight_over(const std::uint8_t* rgba, Rgb background, std::uint32_t* out, int count) {
  std::array<std::uint8_t, 4 * kChunk> raised;
  for (int i = 0; i < count; i += kChunk) {
    const int n = std::min(kChunk, count - i);
    raise_alpha(rgba + 4 * i, raised.data(), n);
    over_background(raised.data(), background, out + i, n);
  }
}

}  // namespace fracticon::platform

#include "platform/icon_scaling.h"

#include <algorithm>
#include <vector>

#include "platform/pixel_conversion.h"

namespace fracticon::platform {
namespace {

// Which input pixels an output pixel covers along one axis, and by how much. Lengths are counted
// in 1/out_side of an input pixel, so every weight is a whole number and the weights of one output
// pixel add up to in_side.
struct Span {
  int first = 0;
  std::vector<int> weights;
};

std::vector<Span> spans(int in_side, int out_side) {
  std::vector<Span> result(out_side);
  for (int o = 0; o < out_side; ++o) {
    const int begin = o * in_side, end = (o + 1) * in_side;  // in units of 1/out_side
    Span& span = result[o];
    span.first = begin / out_side;
    for (int s = span.first; s * out_side < end; ++s) {
      const int from = std::max(begin, s * out_side), to = std::min(end, (s + 1) * out_side);
      span.weights.push_back(to - from);
    }
  }
  return result;
}

}  // namespace

void downscale_premultiplied(const std::uint8_t* in, int in_side, std::uint8_t* out, int out_side) {
  const std::vector<Span> axis = spans(in_side, out_side);
  const std::uint32_t total = static_cast<std::uint32_t>(in_side) * in_side;  // sum of weights
  for (int oy = 0; oy < out_side; ++oy) {
    for (int ox = 0; ox < out_side; ++ox) {
      std::uint32_t sum[4] = {0, 0, 0, 0};
      const Span& ys = axis[oy];
      const Span& xs = axis[ox];
      for (std::size_t j = 0; j < ys.weights.size(); ++j) {
        const std::uint8_t* row = in + 4 * in_side * (ys.first + static_cast<int>(j));
        for (std::size_t i = 0; i < xs.weights.size(); ++i) {
          const std::uint32_t weight = static_cast<std::uint32_t>(ys.weights[j] * xs.weights[i]);
          const std::uint8_t* p = row + 4 * (xs.first + static_cast<int>(i));
          for (int c = 0; c < 4; ++c) sum[c] += weight * p[c];
        }
      }
      std::uint8_t* q = out + 4 * (out_side * oy + ox);
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + total / 2) / total);
    }
  }
}

void downscale_to_straight_argb(const std::uint8_t* in, int in_side, std::uint32_t* out,
                                int out_side) {
  std::vector<std::uint8_t> scaled(4 * static_cast<std::size_t>(out_side) * out_side);
  downscale_premultiplied(in, in_side, scaled.data(), out_side);
  to_straight_argb(scaled.data(), out, out_side * out_side);
}

}  // namespace fracticon::platform

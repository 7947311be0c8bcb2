#include "platform/icon_scaling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/pixel_conversion.h"

namespace fracticon::platform {
namespace {

// Where one input pixel goes along an axis when shrinking: into output pixel `first` with weight
// `near`, and the rest of it, `far`, into the next one (an output pixel is at least one input pixel
// wide, so no input pixel spans more than two). Lengths are counted in 1/out_side of an input
// pixel, so the weights are whole numbers, `near + far` is out_side, and the weights landing in
// one output pixel add up to in_side.
struct Share {
  int first = 0;
  std::uint32_t near = 0;
  std::uint32_t far = 0;
};

std::vector<Share> make_shares(int in_side, int out_side) {
  std::vector<Share> shares(in_side);
  for (int s = 0; s < in_side; ++s) {
    const int begin = s * out_side, end = (s + 1) * out_side;  // in units of 1/out_side
    const int first = begin / in_side;
    const int boundary = std::min(end, (first + 1) * in_side);
    shares[s] = {first, static_cast<std::uint32_t>(boundary - begin),
                 static_cast<std::uint32_t>(end - boundary)};
  }
  return shares;
}

// The shares of the last pair of sizes asked for: the tray asks for one pair 20 times a second.
const std::vector<Share>& shares(int in_side, int out_side) {
  thread_local int cached_in = 0, cached_out = 0;
  thread_local std::vector<Share> cached;
  if (cached_in != in_side || cached_out != out_side) {
    cached = make_shares(in_side, out_side);
    cached_in = in_side;
    cached_out = out_side;
  }
  return cached;
}

// R, G, B, A bytes spread into four 16-bit lanes of one word, so one multiply-add weighs all four
// channels. A row's weighted sum stays below 2^16 in every lane as long as in_side * 255 does.
std::uint64_t spread(const std::uint8_t* p) {
  std::uint32_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
  const std::uint64_t w = bytes;
  return (w & 0xFF) | (w & 0xFF00) << 8 | (w & 0xFF0000) << 16 | (w & 0xFF000000) << 24;
}

}  // namespace

void downscale_premultiplied(const std::uint8_t* in, int in_side, std::uint8_t* out, int out_side) {
  const std::vector<Share>& axis = shares(in_side, out_side);
  const auto width = static_cast<std::size_t>(out_side) + 1;  // one spare column for `far` shares
  // Across each input row, all four channels at once, then down into the output rows.
  std::vector<std::uint64_t> across(width);
  std::vector<std::uint32_t> down(4 * width * (out_side + 1), 0);
  for (int y = 0; y < in_side; ++y) {
    // Shares arrive in output order, so the two open sums stay in registers.
    const std::uint8_t* row = in + 4 * static_cast<std::size_t>(in_side) * y;
    int current = 0;
    std::uint64_t sum = 0, next = 0;
    for (int x = 0; x < in_side; ++x) {
      const Share& share = axis[x];
      if (share.first != current) {
        across[current] = sum;
        sum = next;
        next = 0;
        current = share.first;
      }
      const std::uint64_t pixel = spread(row + 4 * x);
      sum += share.near * pixel;
      next += share.far * pixel;
    }
    across[current] = sum;
    across[current + 1] = next;
    const Share& share = axis[y];
    std::uint32_t* near = &down[4 * width * share.first];
    std::uint32_t* far = near + 4 * width;
    for (int ox = 0; ox < out_side; ++ox) {
      for (int c = 0; c < 4; ++c) {
        const auto lane = static_cast<std::uint32_t>((across[ox] >> (16 * c)) & 0xFFFF);
        near[4 * ox + c] += share.near * lane;
        far[4 * ox + c] += share.far * lane;
      }
    }
  }
  // The mean: the sum over all weights, rounded; a shift where that is a power of two (128 x 128).
  const std::uint32_t total = static_cast<std::uint32_t>(in_side) * in_side;
  const int shift = std::has_single_bit(total) ? std::countr_zero(total) : -1;
  for (int oy = 0; oy < out_side; ++oy) {
    const std::uint32_t* sums = &down[4 * width * oy];
    std::uint8_t* q = out + 4 * static_cast<std::size_t>(out_side) * oy;
    for (int i = 0; i < 4 * out_side; ++i) {
      const std::uint32_t rounded = sums[i] + total / 2;
      q[i] = static_cast<std::uint8_t>(shift >= 0 ? rounded >> shift : rounded / total);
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

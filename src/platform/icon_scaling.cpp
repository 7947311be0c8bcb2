#include "platform/icon_scaling.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Exactly half the side, the common case: each output pixel is the rounded mean of a 2 x 2 block,
// the same bytes the general filter gives, in a tenth of its time. Rows first (plain 16-bit sums
// the compiler turns into vectors), then pairs of pixels across.
__attribute__((target_clones("avx2", "default"))) void halve_premultiplied(const std::uint8_t* in,
                                                                           int in_side,
                                                                           std::uint8_t* out) {
  const int out_side = in_side / 2;
  const auto row_bytes = 4 * static_cast<std::size_t>(in_side);
  thread_local std::vector<std::uint16_t> sums;
  sums.resize(row_bytes);
  for (int oy = 0; oy < out_side; ++oy) {
    const std::uint8_t* upper = in + row_bytes * 2 * oy;
    const std::uint8_t* lower = upper + row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      sums[i] = static_cast<std::uint16_t>(upper[i] + lower[i]);
    }
    std::uint8_t* q = out + 4 * static_cast<std::size_t>(out_side) * oy;
    for (int ox = 0; ox < out_side; ++ox) {
      for (int c = 0; c < 4; ++c) {
        q[4 * ox + c] =
            static_cast<std::uint8_t>((sums[8 * ox + c] + sums[8 * ox + 4 + c] + 2) >> 2);
      }
    }
  }
}

}  // namespace

// Built with AVX2 too where the processor has it: both passes are plain loops over 16- and 32-bit
// lanes, twice as wide there.
__attribute__((target_clones("avx2", "default"))) void downscale_premultiplied(
    const std::uint8_t* in, int in_side, std::uint8_t* out, int out_side) {
  if (in_side == 2 * out_side) {
    halve_premultiplied(in, in_side, out);
    return;
  }
  const std::vector<Share>& axis = shares(in_side, out_side);
  const auto row_bytes = 4 * static_cast<std::size_t>(in_side);
  // Down first: each input row adds into the one or two output rows it lies under, every byte of
  // it on its own 16-bit lane. An output row's weights add up to in_side, so a lane stays at most
  // in_side * 255 <= 65535. Plain loops over whole rows, which the compiler turns into vectors.
  thread_local std::vector<std::uint16_t> down;
  down.assign(row_bytes * (out_side + 1), 0);  // one spare row for the last `far` shares
  for (int y = 0; y < in_side; ++y) {
    const std::uint8_t* row = in + row_bytes * y;
    const Share& share = axis[y];
    std::uint16_t* near = &down[row_bytes * share.first];
    std::uint16_t* far = near + row_bytes;
    const auto n = static_cast<std::uint16_t>(share.near),
               f = static_cast<std::uint16_t>(share.far);
    // Most rows lie under one output row only.
    for (std::size_t i = 0; i < row_bytes; ++i) {
      near[i] = static_cast<std::uint16_t>(near[i] + n * row[i]);
    }
    if (f == 0) continue;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      far[i] = static_cast<std::uint16_t>(far[i] + f * row[i]);
    }
  }
  // Then across each output row, the four channels side by side (the sums stay below 2^32). The
  // shares arrive in output order, so the two open sums stay in registers.
  const std::uint32_t total = static_cast<std::uint32_t>(in_side) * in_side;
  const int shift = std::has_single_bit(total) ? std::countr_zero(total) : -1;
  thread_local std::vector<std::uint32_t> across;
  across.resize(4 * (static_cast<std::size_t>(out_side) + 1));
  for (int oy = 0; oy < out_side; ++oy) {
    const std::uint16_t* sums = &down[row_bytes * oy];
    int current = 0;
    std::uint32_t sum[4] = {}, next[4] = {};
    for (int x = 0; x < in_side; ++x) {
      const Share& share = axis[x];
      if (share.first != current) {
        for (int c = 0; c < 4; ++c) {
          across[4 * current + c] = sum[c];
          sum[c] = next[c];
          next[c] = 0;
        }
        current = share.first;
      }
      for (int c = 0; c < 4; ++c) {
        sum[c] += share.near * sums[4 * x + c];
        next[c] += share.far * sums[4 * x + c];
      }
    }
    for (int c = 0; c < 4; ++c) across[4 * current + c] = sum[c];
    // The mean: the sum over all weights, rounded; a shift where that is a power of two.
    std::uint8_t* q = out + 4 * static_cast<std::size_t>(out_side) * oy;
    for (int i = 0; i < 4 * out_side; ++i) {
      const std::uint32_t rounded = across[i] + total / 2;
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

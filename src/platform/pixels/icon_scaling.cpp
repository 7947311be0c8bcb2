// The box filter. Its loops over rows (the 2 x 2 means of halving; in the general case the weighted
// sums down the picture and the means across each row) are compiled once per instruction set by
// Highway's foreach_target and picked at run time by HWY_DYNAMIC_DISPATCH.
#include "platform/pixels/icon_scaling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "platform/pixels/pixel_conversion.h"

// Used by the code foreach_target compiles once per instruction set and by the code compiled once,
// so declared on the first pass only.
#ifndef FRACTICON_ICON_SCALING_SHARE
#define FRACTICON_ICON_SCALING_SHARE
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

}  // namespace
}  // namespace fracticon::platform
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/pixels/icon_scaling.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace fracticon::platform {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Exactly half the side, a common case: each output pixel is the rounded mean of a 2 x 2 block,
// the same bytes the general filter gives. A vector takes the pixel words of both input rows, even
// and odd pixels apart, and sums them in 16-bit lanes, the low byte of each lane (red, blue) and
// the high byte (green, alpha) on their own: four bytes add up to at most 1020.
void HalveRows(const std::uint8_t* HWY_RESTRICT in, int in_side, std::uint8_t* HWY_RESTRICT out) {
  const int out_side = in_side / 2;
  const auto row_bytes = 4 * static_cast<std::size_t>(in_side);
  for (int oy = 0; oy < out_side; ++oy) {
    const std::uint8_t* upper = in + row_bytes * 2 * oy;
    const std::uint8_t* lower = upper + row_bytes;
    std::uint8_t* q = out + 4 * static_cast<std::size_t>(out_side) * oy;
    int o = 0;
#if HWY_TARGET != HWY_SCALAR  // the one-lane fallback goes pixel by pixel
    const hn::ScalableTag<std::uint32_t> du;
    const hn::Repartition<std::uint16_t, decltype(du)> d16;
    const hn::Repartition<std::uint8_t, decltype(du)> d8;
    const int lanes = static_cast<int>(hn::Lanes(du));
    for (; o + lanes <= out_side; o += lanes) {
      // The sum over the block of each pixel word's bytes that `pick` moves into 16-bit lanes.
      const auto block_sums = [&](auto pick) {
        const auto row_sum = [&](const std::uint8_t* row) {
          const auto first = hn::BitCast(du, hn::LoadU(d8, row + 8 * o));
          const auto second = hn::BitCast(du, hn::LoadU(d8, row + 8 * o + 4 * lanes));
          return hn::Add(pick(hn::ConcatEven(du, second, first)),
                         pick(hn::ConcatOdd(du, second, first)));
        };
        return hn::Add(row_sum(upper), row_sum(lower));
      };
      const auto lows =
          block_sums([&](auto v) { return hn::And(hn::BitCast(d16, v), hn::Set(d16, 0xFF)); });
      const auto highs = block_sums([&](auto v) { return hn::ShiftRight<8>(hn::BitCast(d16, v)); });
      const auto two = hn::Set(d16, 2);
      const auto means = hn::Or(hn::ShiftRight<2>(hn::Add(lows, two)),
                                hn::ShiftLeft<8>(hn::ShiftRight<2>(hn::Add(highs, two))));
      hn::StoreU(hn::BitCast(d8, means), d8, q + 4 * o);
    }
#endif
    for (; o < out_side; ++o) {
      for (int c = 0; c < 4; ++c) {
        const int i = 8 * o + c;
        q[4 * o + c] =
            static_cast<std::uint8_t>((upper[i] + upper[i + 4] + lower[i] + lower[i + 4] + 2) >> 2);
      }
    }
  }
}

// sums[i] += weight * row[i] along one row, each byte on its own 16-bit lane.
void AddWeighted(std::uint16_t* HWY_RESTRICT sums, const std::uint8_t* HWY_RESTRICT row,
                 std::uint16_t weight, int count) {
  const hn::ScalableTag<std::uint16_t> d16;
  const hn::Rebind<std::uint8_t, decltype(d16)> d8;
  const int lanes = static_cast<int>(hn::Lanes(d16));
  const auto w = hn::Set(d16, weight);
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto product = hn::Mul(hn::PromoteTo(d16, hn::LoadU(d8, row + i)), w);
    hn::StoreU(hn::Add(hn::LoadU(d16, sums + i), product), d16, sums + i);
  }
  for (; i < count; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + weight * row[i]);
}

// Across one output row: `sums` holds the row's column sums (each byte on its own 16-bit lane),
// and output pixel o is made of the columns from starts[o] to starts[o + 1]: all of them but the
// last lie wholly in it (weight out_side each, so they are added and the sum weighed once), and
// the last may reach into the next pixel, whose sum it opens. The four channels of a column go
// side by side in one vector of four 32-bit lanes; `spill` is what the last pixel's last column put
// into this one. Then the mean: the sum over all weights, rounded; a shift where that is a power of
// two.
void FinishRow(const std::uint16_t* HWY_RESTRICT sums, const Share* HWY_RESTRICT axis,
               const int* HWY_RESTRICT starts, int in_side, int out_side,
               std::uint8_t* HWY_RESTRICT q) {
  const std::uint32_t total = static_cast<std::uint32_t>(in_side) * in_side;
  const int shift = std::has_single_bit(total) ? std::countr_zero(total) : -1;
  alignas(16) std::uint32_t value[4];
#if HWY_TARGET == HWY_SCALAR  // the one-lane fallback: the four channels in a loop
  std::uint32_t spill[4] = {};
#else
  const hn::FixedTag<std::uint32_t, 4> d32;
  const hn::Rebind<std::uint16_t, decltype(d32)> d16;
  const auto column = [&](int x) { return hn::PromoteTo(d32, hn::LoadU(d16, sums + 4 * x)); };
  auto spill = hn::Zero(d32);
#endif
  for (int o = 0; o < out_side; ++o) {
    const int last = starts[o + 1] - 1;
    const std::uint32_t near = axis[last].near, far = axis[last].far;
#if HWY_TARGET == HWY_SCALAR
    for (int c = 0; c < 4; ++c) {
      std::uint32_t whole = 0;
      for (int x = starts[o]; x < last; ++x) whole += sums[4 * x + c];
      const std::uint32_t end = sums[4 * last + c];
      value[c] = spill[c] + static_cast<std::uint32_t>(out_side) * whole + near * end;
      spill[c] = far * end;
    }
#else
    auto whole = hn::Zero(d32);
    for (int x = starts[o]; x < last; ++x) whole = hn::Add(whole, column(x));
    const auto end = column(last);
    const auto weighed = hn::Mul(whole, hn::Set(d32, static_cast<std::uint32_t>(out_side)));
    hn::Store(hn::Add(hn::Add(spill, weighed), hn::Mul(end, hn::Set(d32, near))), d32, value);
    spill = hn::Mul(end, hn::Set(d32, far));
#endif
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t rounded = value[c] + total / 2;
      q[4 * o + c] = static_cast<std::uint8_t>(shift >= 0 ? rounded >> shift : rounded / total);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace fracticon::platform
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace fracticon::platform {
namespace {

HWY_EXPORT(HalveRows);
HWY_EXPORT(AddWeighted);
HWY_EXPORT(FinishRow);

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

// The shares of the last few pairs of sizes asked for: the tray asks for the same three pairs
// 20 times a second, one after another, and a window icon of several sizes for up to five more.
const std::vector<Share>& shares(int in_side, int out_side) {
  struct Cached {
    int in_side = 0, out_side = 0;
    std::vector<Share> shares;
  };
  thread_local std::array<Cached, 8> cached;
  thread_local std::size_t oldest = 0;
  for (const Cached& entry : cached) {
    if (entry.in_side == in_side && entry.out_side == out_side) return entry.shares;
  }
  Cached& entry = cached[oldest];
  oldest = (oldest + 1) % cached.size();
  entry = {in_side, out_side, make_shares(in_side, out_side)};
  return entry.shares;
}

}  // namespace

void downscale_premultiplied(const std::uint8_t* in, int in_side, std::uint8_t* out, int out_side) {
  if (in_side == 2 * out_side) {
    HWY_DYNAMIC_DISPATCH(HalveRows)(in, in_side, out);
    return;
  }
  const std::vector<Share>& axis = shares(in_side, out_side);
  // The first column of each output pixel, and the end.
  std::array<int, 258> starts{};
  for (int x = in_side - 1; x >= 0; --x) starts[axis[x].first] = x;
  starts[out_side] = in_side;
  const int row_bytes = 4 * in_side;
  // Down, one output row at a time: each input row adds into the row it lies under and, for the
  // part that reaches further, into the next one, every byte on its own 16-bit lane. An output
  // row's weights add up to in_side, so a lane stays at most in_side * 255 <= 65535. Two rows of
  // sums only, which stay in the nearest cache.
  thread_local std::vector<std::uint16_t> rows;
  rows.assign(2 * static_cast<std::size_t>(row_bytes), 0);
  std::uint16_t* near = rows.data();
  std::uint16_t* far = near + row_bytes;
  int current = 0;
  const auto finish = [&] {
    HWY_DYNAMIC_DISPATCH(FinishRow)
    (near, axis.data(), starts.data(), in_side, out_side,
     out + 4 * static_cast<std::size_t>(out_side) * current);
  };
  for (int y = 0; y < in_side; ++y) {
    const Share& share = axis[y];
    if (share.first != current) {
      finish();
      std::swap(near, far);
      std::fill_n(far, row_bytes, 0);
      current = share.first;
    }
    const std::uint8_t* row = in + static_cast<std::size_t>(row_bytes) * y;
    HWY_DYNAMIC_DISPATCH(AddWeighted)(near, row, static_cast<std::uint16_t>(share.near), row_bytes);
    if (share.far != 0) {
      HWY_DYNAMIC_DISPATCH(AddWeighted)(far, row, static_cast<std::uint16_t>(share.far), row_bytes);
    }
  }
  finish();
}

void downscale_to_straight_argb(const std::uint8_t* in, int in_side, std::uint32_t* out,
                                int out_side) {
  thread_local std::vector<std::uint8_t> scaled;
  scaled.resize(4 * static_cast<std::size_t>(out_side) * out_side);
  downscale_premultiplied(in, in_side, scaled.data(), out_side);
  to_straight_argb(scaled.data(), out, out_side * out_side);
}

}  // namespace fracticon::platform
#endif  // HWY_ONCE

#include "platform/pixels/icon_scaling.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/pixels/avx2_clones.h"
#include "platform/pixels/pixel_conversion.h"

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

// Exactly half the side, a common case: each output pixel is the rounded mean of a 2 x 2 block,
// the same bytes the general filter gives. Plain form, and on x86-64 an AVX2 form that takes eight
// input pixels of both rows at a time (the compiler does not find that one itself).
void halve_plain(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* q, int from,
                 int in_side) {
  for (int x = from; x + 1 < in_side; x += 2) {
    for (int c = 0; c < 4; ++c) {
      const int i = 4 * x + c;
      q[2 * x + c] =
          static_cast<std::uint8_t>((upper[i] + upper[i + 4] + lower[i] + lower[i + 4] + 2) >> 2);
    }
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void halve_avx2(const std::uint8_t* upper,
                                                const std::uint8_t* lower, std::uint8_t* q,
                                                int in_side) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi16(2);
  int x = 0;
  for (; x + 8 <= in_side; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 4 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 4 * x));
    // Column sums as 16-bit lanes, a pixel to each 64 bits: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i low =
        _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i high =
        _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
    // Pixels 0, 2 | 4, 6 beside 1, 3 | 5, 7: their sums are output pixels 0, 1 | 2, 3.
    const __m256i sums =
        _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
    const __m256i means = _mm256_srli_epi16(_mm256_add_epi16(sums, two), 2);
    const __m256i bytes = _mm256_packus_epi16(means, means);          // 0, 1, 0, 1 | 2, 3, 2, 3
    const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0b1000);  // 0, 1, 2, 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 2 * x), _mm256_castsi256_si128(ordered));
  }
  halve_plain(upper, lower, q, x, in_side);
}
#endif

void halve_premultiplied(const std::uint8_t* in, int in_side, std::uint8_t* out) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  const int out_side = in_side / 2;
  const auto row_bytes = 4 * static_cast<std::size_t>(in_side);
  for (int oy = 0; oy < out_side; ++oy) {
    const std::uint8_t* upper = in + row_bytes * 2 * oy;
    std::uint8_t* q = out + 4 * static_cast<std::size_t>(out_side) * oy;
#if defined(__x86_64__)
    if (avx2) {
      halve_avx2(upper, upper + row_bytes, q, in_side);
      continue;
    }
#endif
    halve_plain(upper, upper + row_bytes, q, 0, in_side);
  }
}

// Across one output row: `sums` holds the row's column sums (each byte on its own 16-bit lane),
// and output pixel o is made of the columns from starts[o] to starts[o + 1]: all of them but the
// last lie wholly in it (weight out_side each, so they are added and the sum weighed once), and
// the last may reach into the next pixel, whose sum it opens. The four channels of a column go
// side by side in one vector. Then the mean: the sum over all weights, rounded; a shift where
// that is a power of two. Inlined, so that the AVX2 build of downscale_premultiplied has its own.
using Channels = std::uint32_t __attribute__((vector_size(16)));
using Column = std::uint16_t __attribute__((vector_size(8)));

[[gnu::always_inline]] inline void finish_row(const std::uint16_t* sums,
                                              const std::vector<Share>& axis, const int* starts,
                                              int in_side, int out_side, std::uint8_t* q) {
  const std::uint32_t total = static_cast<std::uint32_t>(in_side) * in_side;
  const int shift = std::has_single_bit(total) ? std::countr_zero(total) : -1;
  const auto column = [&](int x) {
    Column c;
    std::memcpy(&c, sums + 4 * x, sizeof c);
    return __builtin_convertvector(c, Channels);
  };
  Channels spill = {};  // what the last pixel's last column put into this one
  for (int o = 0; o < out_side; ++o) {
    const int last = starts[o + 1] - 1;
    Channels whole = {};
    for (int x = starts[o]; x < last; ++x) whole += column(x);
    const Channels end = column(last);
    Channels value = spill + static_cast<std::uint32_t>(out_side) * whole + axis[last].near * end;
    spill = axis[last].far * end;
    value += total / 2;
    for (int c = 0; c < 4; ++c) {
      q[4 * o + c] = static_cast<std::uint8_t>(shift >= 0 ? value[c] >> shift : value[c] / total);
    }
  }
}

// sums[i] += weight * row[i] along one row, each byte on its own 16-bit lane. The two never
// overlap, which the compiler is told, so it vectorises the loop without checking. Inlined, like
// finish_row.
[[gnu::always_inline]] inline void add_weighted(std::uint16_t* __restrict sums,
                                                const std::uint8_t* __restrict row,
                                                std::uint16_t weight, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    sums[i] = static_cast<std::uint16_t>(sums[i] + weight * row[i]);
  }
}

}  // namespace

// Built with AVX2 too where the processor has it: the row sums are plain loops over 16-bit lanes,
// twice as wide there.
FRACTICON_AVX2_CLONES void downscale_premultiplied(const std::uint8_t* in, int in_side,
                                                   std::uint8_t* out, int out_side) {
  if (in_side == 2 * out_side) {
    halve_premultiplied(in, in_side, out);
    return;
  }
  const std::vector<Share>& axis = shares(in_side, out_side);
  // The first column of each output pixel, and the end.
  std::array<int, 258> starts{};
  for (int x = in_side - 1; x >= 0; --x) starts[axis[x].first] = x;
  starts[out_side] = in_side;
  const auto row_bytes = 4 * static_cast<std::size_t>(in_side);
  // Down, one output row at a time: each input row adds into the row it lies under and, for the
  // part that reaches further, into the next one, every byte on its own 16-bit lane. An output
  // row's weights add up to in_side, so a lane stays at most in_side * 255 <= 65535. Two rows of
  // sums only, which stay in the nearest cache.
  thread_local std::vector<std::uint16_t> rows;
  rows.assign(2 * row_bytes, 0);
  std::uint16_t* near = rows.data();
  std::uint16_t* far = near + row_bytes;
  int current = 0;
  for (int y = 0; y < in_side; ++y) {
    const Share& share = axis[y];
    if (share.first != current) {
      finish_row(near, axis, starts.data(), in_side, out_side,
                 out + 4 * static_cast<std::size_t>(out_side) * current);
      std::swap(near, far);
      std::fill_n(far, row_bytes, 0);
      current = share.first;
    }
    const std::uint8_t* row = in + row_bytes * y;
    add_weighted(near, row, static_cast<std::uint16_t>(share.near), row_bytes);
    if (share.far != 0) add_weighted(far, row, static_cast<std::uint16_t>(share.far), row_bytes);
  }
  finish_row(near, axis, starts.data(), in_side, out_side,
             out + 4 * static_cast<std::size_t>(out_side) * current);
}

void downscale_to_straight_argb(const std::uint8_t* in, int in_side, std::uint32_t* out,
                                int out_side) {
  thread_local std::vector<std::uint8_t> scaled;
  scaled.resize(4 * static_cast<std::size_t>(out_side) * out_side);
  downscale_premultiplied(in, in_side, scaled.data(), out_side);
  to_straight_argb(scaled.data(), out, out_side * out_side);
}

}  // namespace fracticon::platform

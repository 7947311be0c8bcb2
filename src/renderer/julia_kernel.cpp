// The Julia field kernel, compiled once per instruction set by Highway's foreach_target and picked
// at run time by HWY_DYNAMIC_DISPATCH.
//
// Each vector holds neighbouring pixels of one row. All lanes run the same steps without branching
// on any one lane: a mask remembers which lanes have stayed inside so far, and after each step the
// still-inside lanes' colour moves on to the next palette entry. A lane that has escaped keeps
// computing (its values may grow to inf or NaN, which the comparison counts as outside) but its
// mask bit, and so its colour, stays put.
//
// Two vectors go through the steps side by side: one vector's steps depend on each other (about
// nine cycles of latency per step), two independent chains keep the multipliers and adders busier,
// and two is as many as fit in sixteen AVX2 registers without spilling. The steps stop as soon as
// every lane of both vectors has escaped: most pixels escape in the first two or three steps, so
// this does less than half of the seven-step work. docs/performance.md has the measurements behind
// these choices.
//
// On AVX2, the instruction set this is tuned on, the same algorithm is written with AVX2's own
// intrinsics (below): each lane counts its steps inside instead of carrying a colour, and the
// colours are looked up from the counts once per vector.
//
// Bit-exactness with julia_field_reference: the same single-precision operations in the same order,
// with no fused multiply-add (the library is built with -ffp-contract=off), so every lane rounds
// exactly as the scalar code does.
#include "renderer/julia_kernel.h"

#include <algorithm>
#include <cstddef>

#include "renderer/pixels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "renderer/julia_kernel.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace fracticon {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One of the seven steps for one vector of pixels: z <- z^2 + c, reusing the squares, then clears
// the lanes that are no longer strictly inside radius 2 (a NaN is not inside either).
template <class V, class M>
HWY_INLINE void Step(V c_re, V c_im, V four, V& x, V& y, V& xx, V& yy, M& inside) {
  const V next_x = hn::Add(c_re, hn::Sub(xx, yy));
  y = hn::Add(hn::Mul(y, hn::Add(x, x)), c_im);  // 2x is exactly x + x
  x = next_x;
  xx = hn::Mul(x, x);
  yy = hn::Mul(y, y);
  inside = hn::And(inside, hn::Lt(hn::Add(xx, yy), four));
}

// Stores one vector of finished words at (row, first) and, lanes reversed, at the pixels turned
// through 180 degrees.
template <class DU, class V>
HWY_INLINE void StoreBoth(DU du, V word, int row, int first, std::uint8_t* pixels) {
  const int lanes = static_cast<int>(hn::Lanes(du));
  auto* const top = reinterpret_cast<std::uint32_t*>(pixels + icon_offset(row, first));
  auto* const turned = reinterpret_cast<std::uint32_t*>(
      pixels + icon_offset(kIconSide - 1 - row, kIconSide - first - lanes));
  hn::StoreU(word, du, top);
  hn::StoreU(hn::Reverse(du, word), du, turned);
}

#if HWY_TARGET == HWY_AVX2

// AVX2, written with its own intrinsics (this part is compiled for AVX2 like the rest of this
// target). The same two vectors side by side as the portable code below, but each lane counts the
// steps it stayed inside (subtracting the all-ones mask) instead of blending in a palette word per
// step, and the eight-entry palette is looked up once at the end by a lane permute of the counts;
// the stop test is one vtestps. That is fewer operations on each step's path and no palette load
// per step. docs/performance.md has the measurements.

struct Avx2Chain {
  __m256 x, y, xx, yy, inside;
  __m256i count;
};

HWY_INLINE void Avx2Step(__m256 c_re, __m256 c_im, __m256 four, Avx2Chain& z) {
  const __m256 next_x = _mm256_add_ps(c_re, _mm256_sub_ps(z.xx, z.yy));
  z.y = _mm256_add_ps(_mm256_mul_ps(z.y, _mm256_add_ps(z.x, z.x)), c_im);  // 2x is exactly x + x
  z.x = next_x;
  z.xx = _mm256_mul_ps(z.x, z.x);
  z.yy = _mm256_mul_ps(z.y, z.y);
  z.inside = _mm256_and_ps(z.inside, _mm256_cmp_ps(_mm256_add_ps(z.xx, z.yy), four, _CMP_LT_OQ));
  z.count = _mm256_sub_epi32(z.count, _mm256_castps_si256(z.inside));  // +1 where still inside
}

// Stores the palette words of eight counts at (row, first) and, lanes reversed, at the pixels
// turned through 180 degrees.
HWY_INLINE void Avx2StoreBoth(__m256i palette, __m256i count, int row, int first,
                              std::uint8_t* pixels) {
  const __m256i word = _mm256_permutevar8x32_epi32(palette, count);
  const __m256i reversed =
      _mm256_permutevar8x32_epi32(word, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + icon_offset(row, first)), word);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(pixels + icon_offset(kIconSide - 1 - row, kIconSide - 8 - first)),
      reversed);
}

static void JuliaFieldRows(int ci, int cr, const std::uint32_t* HWY_RESTRICT pal,
                           std::uint8_t* pixels) {
  constexpr int kVectors = kIconSide / 8;
  const __m256 c_re = _mm256_set1_ps(static_cast<float>(cr - 64) * (1.0f / 64.0f));
  const __m256 c_im = _mm256_set1_ps(static_cast<float>(ci - 64) * (1.0f / 64.0f));
  const __m256 four = _mm256_set1_ps(4.0f);
  const __m256 all_inside = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256i palette = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pal));

  // Starting x and x^2 of each vector of a row, the same for every row.
  __m256 start_x[kVectors], start_xx[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const __m256 column = _mm256_add_ps(_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7),
                                        _mm256_set1_ps(static_cast<float>(8 * v)));
    start_x[v] =
        _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.03125f), column), _mm256_set1_ps(2.0f));
    start_xx[v] = _mm256_mul_ps(start_x[v], start_x[v]);
  }

  for (int row = 0; row < kIconSide / 2; ++row) {
    const float y_start = 2.0f - 0.03125f * static_cast<float>(row);
    const __m256 y = _mm256_set1_ps(y_start);
    const __m256 yy = _mm256_set1_ps(y_start * y_start);
    for (int v = 0; v < kVectors; v += 2) {
      Avx2Chain z0{start_x[v], y, start_xx[v], yy, all_inside, _mm256_setzero_si256()};
      Avx2Chain z1{start_x[v + 1], y, start_xx[v + 1], yy, all_inside, _mm256_setzero_si256()};
#pragma GCC unroll 7
      for (int step = 1; step <= 7; ++step) {
        Avx2Step(c_re, c_im, four, z0);
        Avx2Step(c_re, c_im, four, z1);
        const __m256 any_inside = _mm256_or_ps(z0.inside, z1.inside);
        if (_mm256_testz_ps(any_inside, any_inside)) break;
      }
      Avx2StoreBoth(palette, z0.count, row, 8 * v, pixels);
      Avx2StoreBoth(palette, z1.count, row, 8 * v + 8, pixels);
    }
  }
}

#else

// The whole field, portable (every instruction set but AVX2). `pal` holds the eight palette words
// already in memory order, so a lane stores as it is.
static void JuliaFieldRows(int ci, int cr, const std::uint32_t* HWY_RESTRICT pal,
                           std::uint8_t* pixels) {
  // At most 64 lanes, so that two vectors fit in a row.
  const hn::CappedTag<float, kIconSide / 2> df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const int lanes = static_cast<int>(hn::Lanes(df));
  const int group = 2 * lanes;

  const auto c_re = hn::Set(df, static_cast<float>(cr - 64) * (1.0f / 64.0f));
  const auto c_im = hn::Set(df, static_cast<float>(ci - 64) * (1.0f / 64.0f));
  const auto four = hn::Set(df, 4.0f);
  const auto column_step = hn::Set(df, 0.03125f);
  const auto two = hn::Set(df, 2.0f);
  const auto lane_index = hn::Iota(df, 0.0f);  // 0, 1, 2, ...: exact in single precision
  const auto start_x = [&](int first_column) {
    const auto column = hn::Add(lane_index, hn::Set(df, static_cast<float>(first_column)));
    return hn::Sub(hn::Mul(column_step, column), two);
  };

  for (int row = 0; row < kIconSide / 2; ++row) {
    const auto y_start = hn::Set(df, 2.0f - 0.03125f * static_cast<float>(row));
    const auto yy_start = hn::Mul(y_start, y_start);
    for (int col = 0; col < kIconSide; col += group) {
      // When the group does not divide the row, the last group overlaps the one before; the
      // overlapped pixels are computed twice, to the same result.
      const int first = std::min(col, kIconSide - group);
      auto x0 = start_x(first), x1 = start_x(first + lanes);
      auto y0 = y_start, y1 = y_start;
      auto xx0 = hn::Mul(x0, x0), xx1 = hn::Mul(x1, x1);
      auto yy0 = yy_start, yy1 = yy_start;
      auto in0 = hn::FirstN(df, lanes), in1 = in0;
      auto word0 = hn::Set(du, pal[0]), word1 = word0;
#pragma GCC unroll 7  // measured faster than the rolled loop
      for (int step = 1; step <= 7; ++step) {
        Step(c_re, c_im, four, x0, y0, xx0, yy0, in0);
        Step(c_re, c_im, four, x1, y1, xx1, yy1, in1);
        if (hn::AllFalse(df, hn::Or(in0, in1))) break;
        const auto entry = hn::Set(du, pal[step]);
        word0 = hn::IfThenElse(hn::RebindMask(du, in0), entry, word0);
        word1 = hn::IfThenElse(hn::RebindMask(du, in1), entry, word1);
      }
      StoreBoth(du, word0, row, first, pixels);
      StoreBoth(du, word1, row, first + lanes, pixels);
    }
  }
}

#endif  // HWY_TARGET == HWY_AVX2

}  // namespace HWY_NAMESPACE
}  // namespace fracticon
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace fracticon {
namespace {

HWY_EXPORT(JuliaFieldRows);

void run_best(int ci, int cr, const Palette& pal, std::uint8_t* pixels) {
  std::uint32_t words[8];
  for (int n = 0; n < 8; ++n) words[n] = in_memory_order(pal[n]);
  HWY_DYNAMIC_DISPATCH(JuliaFieldRows)(ci, cr, words, pixels);
}

}  // namespace

void julia_field(int ci, int cr, const Palette& pal, std::uint8_t* pixels) {
  run_best(ci, cr, pal, pixels);
}

std::vector<JuliaKernelTarget> julia_kernel_targets() {
  std::vector<JuliaKernelTarget> targets;
  for (const std::int64_t id : hwy::SupportedAndGeneratedTargets()) {
    targets.push_back({id, hwy::TargetName(id)});
  }
  return targets;
}

void julia_field_on(const JuliaKernelTarget& target, int ci, int cr, const Palette& pal,
                    std::uint8_t* pixels) {
  hwy::SetSupportedTargetsForTest(target.id);
  run_best(ci, cr, pal, pixels);
  hwy::SetSupportedTargetsForTest(0);  // back to what the machine supports
}

}  // namespace fracticon
#endif  // HWY_ONCE

// The pixel conversions. The one-pixel forms work through tables; the whole-frame forms
// (to_straight_argb of `count` pixels, over_background, to_premultiplied_bgra and to_network_order)
// are compiled once per instruction set by Highway's foreach_target and picked at run time by
// HWY_DYNAMIC_DISPATCH, and give exactly the one-pixel forms' bytes.
#include "platform/pixels/pixel_conversion.h"

#include <algorithm>
#include <array>
#include <bit>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/pixels/pixel_conversion.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

namespace fracticon::platform {
namespace {

// A factor m with ((255 - a) * m + 2^14) >> 15 == (b * (255 - a) + 127) / 255 for every alpha a:
// the share of background channel b that shows through, as one rounding 16-bit multiplication.
std::uint32_t share_factor(std::uint32_t b);

// One pixel of to_premultiplied_bgra.
void premultiplied_bgra(const std::uint8_t* rgba, std::uint8_t* bgra);

}  // namespace
}  // namespace fracticon::platform

HWY_BEFORE_NAMESPACE();
namespace fracticon::platform {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

// Highway's one-lane fallback cannot see a word's bytes as narrower lanes: the one-pixel forms.
void StraightArgbRows(const std::uint8_t* HWY_RESTRICT rgba, std::uint32_t* HWY_RESTRICT argb,
                      int count) {
  for (int i = 0; i < count; ++i) argb[i] = to_straight_argb(rgba + 4 * i);
}

void OverBackgroundRows(const std::uint8_t* HWY_RESTRICT rgba, Rgb background,
                        std::uint32_t* HWY_RESTRICT out, int count) {
  for (int i = 0; i < count; ++i) out[i] = 0xFF000000u | composite_over(rgba + 4 * i, background);
}

void NetworkOrderRows(const std::uint32_t* HWY_RESTRICT argb, std::uint32_t* HWY_RESTRICT out,
                      int count) {
  for (int i = 0; i < count; ++i) out[i] = __builtin_bswap32(argb[i]);
}

#else

// The vector forms read each pixel as one 32-bit word, so on this (little-endian) byte order a word
// is A << 24 | B << 16 | G << 8 | R, and a word stored as it is becomes the native 0xAARRGGBB
// value the caller expects. Other byte orders take the one-pixel forms (see below).

// Straight-alpha words for one vector of pixel words.
//
// With alpha the largest byte and h = alpha / 2, (c * 255 + h) / alpha rounded down is
// floor(T + 1/2) for T = c * 255 / alpha (for an even alpha h / alpha is 1/2; for an odd one both
// step up at the same multiples of 1 / alpha). T + 1/2 is a multiple of 1 / (2 * alpha), so it is
// a whole number or at least 1/510 away from one. The vector rounds c * s to the nearest whole
// number, s being the single-precision (255 + 2^-10) / alpha: the 2^-10 raises each product by
// c / alpha * 2^-10, which is at most 2^-10 (well below 1/510, so no product reaches the next half)
// and more than thirty times the rounding errors of s and of the product (so a product that should
// stand exactly on a half rounds up, as the integer rule does). Adding 2^23 does the rounding and
// leaves the whole number in the low bits of the float's bit pattern, which shifts then move into
// place: cheaper than a float-to-integer conversion with Highway's overflow fix-up. A mask, two
// byte shuffles and a shift take the four bytes apart. The tests check every (colour, alpha) pair
// against the integer rule on every compiled instruction set.
template <class DU>
HWY_INLINE hn::Vec<DU> StraightWords(DU du, hn::Vec<DU> word) {
  const hn::RebindToSigned<DU> di;
  const hn::Rebind<float, DU> df;
  const auto to_float = [&](hn::Vec<DU> v) { return hn::ConvertTo(df, hn::BitCast(di, v)); };

  const hn::Repartition<std::uint8_t, DU> d8;
  const auto byte = hn::Set(du, 0xFFu);
  const auto red = hn::And(word, byte);
  alignas(16) static constexpr std::uint8_t kGreens[16] = {
      1, 0x80, 0x80, 0x80, 5, 0x80, 0x80, 0x80, 9, 0x80, 0x80, 0x80, 13, 0x80, 0x80, 0x80};
  alignas(16) static constexpr std::uint8_t kBlues[16] = {
      2, 0x80, 0x80, 0x80, 6, 0x80, 0x80, 0x80, 10, 0x80, 0x80, 0x80, 14, 0x80, 0x80, 0x80};
  const auto bytes = hn::BitCast(d8, word);
  const auto green = hn::BitCast(du, hn::TableLookupBytesOr0(bytes, hn::LoadDup128(d8, kGreens)));
  const auto blue = hn::BitCast(du, hn::TableLookupBytesOr0(bytes, hn::LoadDup128(d8, kBlues)));
  const auto alpha =
      hn::Max(hn::Max(red, green), hn::Max(blue, hn::ShiftRight<24>(word)));  // the largest byte

  // Alpha 0 only comes with four zero bytes: every colour is then 0 whatever the divisor, so 1
  // stands in for it.
  const auto scale =
      hn::Div(hn::Set(df, 255.0f + 1.0f / 1024.0f), hn::Max(to_float(alpha), hn::Set(df, 1.0f)));
  const auto magic = hn::Set(df, 8388608.0f);  // 2^23: its bits are 0x4B000000
  const auto quotient_bits = [&](hn::Vec<DU> colour) {
    return hn::BitCast(du, hn::MulAdd(to_float(colour), scale, magic));
  };

  // The quotient sits in bits 0 to 7 under the magic number's exponent bits (24 and up): the
  // shifts move those out of the word, and blue's are masked off.
  const auto r = hn::ShiftLeft<16>(quotient_bits(red));
  const auto g = hn::ShiftLeft<8>(quotient_bits(green));
  return hn::Or3(hn::ShiftLeft<24>(alpha), r, hn::OrAnd(g, quotient_bits(blue), byte));
}

void StraightArgbRows(const std::uint8_t* HWY_RESTRICT rgba, std::uint32_t* HWY_RESTRICT argb,
                      int count) {
  const hn::ScalableTag<std::uint32_t> du;
  const hn::Repartition<std::uint8_t, decltype(du)> d8;
  const int lanes = static_cast<int>(hn::Lanes(du));
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto word = hn::BitCast(du, hn::LoadU(d8, rgba + 4 * i));
    hn::StoreU(StraightWords(du, word), du, argb + i);
  }
  for (; i < count; ++i) argb[i] = to_straight_argb(rgba + 4 * i);
}

// Opaque words 0xFF000000 | composite_over(pixel, background) for `count` pixels.
//
// The share of a background channel b that shows through a pixel of alpha a is
// floor((b * (255 - a) + 127) / 255), one rounding multiplication (k * m + 2^14) >> 15 of
// k = 255 - a by a factor m that share_factor finds for b, in 16-bit lanes: each pixel word holds
// two of them, so one vector takes the red and blue shares (one in each half of a word) and a
// second the green ones, plus under the alpha byte the share of 255, which is 255 - a and makes
// the alpha byte 255. The frame's bytes are added to the shares with unsigned saturation, which is
// the min(255, ...) of composite_over; a byte shuffle then puts each word's bytes in the order
// B, G, R, A of a native 0xFFRRGGBB word.
void OverBackgroundRows(const std::uint8_t* HWY_RESTRICT rgba, Rgb background,
                        std::uint32_t* HWY_RESTRICT out, int count) {
  const hn::ScalableTag<std::uint32_t> du;
  const hn::Repartition<std::int16_t, decltype(du)> d16;
  const hn::Repartition<std::uint8_t, decltype(du)> d8;
  const int lanes = static_cast<int>(hn::Lanes(du));

  const auto factor = [&](int shift) { return share_factor((background >> shift) & 0xFF); };
  // Per word: the factor for red in bits 0-15 and for blue in 16-31; for green in 0-15 and for
  // 255 in 16-31, which a shift by 8 then puts under the green and alpha bytes.
  const auto red_blue = hn::BitCast(d16, hn::Set(du, factor(0) << 16 | factor(16)));
  const auto green_alpha = hn::BitCast(d16, hn::Set(du, share_factor(255) << 16 | factor(8)));
  // Each word's alpha byte into both its 16-bit halves (255 - a is a ^ 0xFF for a byte), and its
  // bytes R', G', B', A' to B', G', R', A'.
  alignas(16) static constexpr std::uint8_t kAlphas[16] = {3,  0x80, 3,  0x80, 7,  0x80, 7,  0x80,
                                                           11, 0x80, 11, 0x80, 15, 0x80, 15, 0x80};
  alignas(16) static constexpr std::uint8_t kToNative[16] = {2,  1, 0, 3,  6,  5,  4,  7,
                                                             10, 9, 8, 11, 14, 13, 12, 15};
  const auto alphas = hn::LoadDup128(d8, kAlphas);
  const auto to_native = hn::LoadDup128(d8, kToNative);
  const auto low_bytes = hn::BitCast(d16, hn::Set(du, 0x00FF00FFu));

  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto bytes = hn::LoadU(d8, rgba + 4 * i);
    const auto left = hn::Xor(hn::BitCast(d16, hn::TableLookupBytesOr0(bytes, alphas)), low_bytes);
    const auto shares = hn::Or(hn::MulFixedPoint15(left, red_blue),
                               hn::ShiftLeft<8>(hn::MulFixedPoint15(left, green_alpha)));
    const auto sums = hn::SaturatedAdd(bytes, hn::BitCast(d8, shares));
    hn::StoreU(hn::BitCast(du, hn::TableLookupBytes(sums, to_native)), du, out + i);
  }
  for (; i < count; ++i) out[i] = 0xFF000000u | composite_over(rgba + 4 * i, background);
}

// Each word's four bytes in reverse order, one byte shuffle a vector (little-endian only, like the
// forms above).
void NetworkOrderRows(const std::uint32_t* HWY_RESTRICT argb, std::uint32_t* HWY_RESTRICT out,
                      int count) {
  const hn::ScalableTag<std::uint32_t> du;
  const hn::Repartition<std::uint8_t, decltype(du)> d8;
  const int lanes = static_cast<int>(hn::Lanes(du));
  alignas(16) static constexpr std::uint8_t kReversed[16] = {3,  2,  1, 0, 7,  6,  5,  4,
                                                             11, 10, 9, 8, 15, 14, 13, 12};
  const auto reversed = hn::LoadDup128(d8, kReversed);
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto bytes = hn::BitCast(d8, hn::LoadU(du, argb + i));
    hn::StoreU(hn::BitCast(du, hn::TableLookupBytes(bytes, reversed)), du, out + i);
  }
  for (; i < count; ++i) out[i] = __builtin_bswap32(argb[i]);
}

#endif  // HWY_TARGET == HWY_SCALAR

// Premultiplied B, G, R, A bytes: the pixels' channels taken apart by a de-interleaving load, the
// largest of the four, and the channels put back in their new order. Bytes only, so any byte
// order and every instruction set.
void PremultipliedBgraRows(const std::uint8_t* HWY_RESTRICT rgba, std::uint8_t* HWY_RESTRICT bgra,
                           int count) {
  const hn::ScalableTag<std::uint8_t> d8;
  const int lanes = static_cast<int>(hn::Lanes(d8));
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::Vec<decltype(d8)> r, g, b, a;
    hn::LoadInterleaved4(d8, rgba + 4 * i, r, g, b, a);
    hn::StoreInterleaved4(b, g, r, hn::Max(hn::Max(r, g), hn::Max(b, a)), d8, bgra + 4 * i);
  }
  for (; i < count; ++i) premultiplied_bgra(rgba + 4 * i, bgra + 4 * i);
}

}  // namespace HWY_NAMESPACE
}  // namespace fracticon::platform
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace fracticon::platform {
namespace {

// unpremultiplied[alpha][c] = round(c * 255 / alpha) for c <= alpha: a table instead of a division
// per channel.
struct UnpremultiplyTable {
  std::array<std::array<std::uint8_t, 256>, 256> value{};
  UnpremultiplyTable() {
    for (int alpha = 1; alpha < 256; ++alpha) {
      for (int c = 0; c <= alpha; ++c)
        value[alpha][c] = static_cast<std::uint8_t>((c * 255 + alpha / 2) / alpha);
    }
  }
};

// keep[alpha][b] = round(b * (255 - alpha) / 255): how much of a background channel b shows
// through.
struct CoverageTable {
  std::array<std::array<std::uint8_t, 256>, 256> value{};
  CoverageTable() {
    for (int alpha = 0; alpha < 256; ++alpha) {
      for (int b = 0; b < 256; ++b)
        value[alpha][b] = static_cast<std::uint8_t>((b * (255 - alpha) + 127) / 255);
    }
  }
};

const UnpremultiplyTable& unpremultiply() {
  static const UnpremultiplyTable table;
  return table;
}

const CoverageTable& coverage() {
  static const CoverageTable table;
  return table;
}

// share_factor's answers for every b. The factor lies near b * 2^15 / 255; no formula gives one
// that works for every b, so each is searched for among its neighbours (one exists for every b).
struct ShareFactorTable {
  std::array<std::uint16_t, 256> value{};
  ShareFactorTable() {
    for (int b = 0; b < 256; ++b) {
      const auto works = [b](int m) {
        for (int left = 0; left < 256; ++left) {
          if (((left * m + (1 << 14)) >> 15) != (b * left + 127) / 255) return false;
        }
        return true;
      };
      int m = std::max(0, b * 32768 / 255 - 64);
      while (m < 32767 && !works(m)) ++m;
      value[b] = static_cast<std::uint16_t>(m);
    }
  }
};

std::uint32_t straight(const UnpremultiplyTable& table, const std::uint8_t* p) {
  const std::uint8_t alpha = std::max({p[0], p[1], p[2], p[3]});
  const auto& row = table.value[alpha];
  return std::uint32_t{alpha} << 24 | std::uint32_t{row[p[0]]} << 16 |
         std::uint32_t{row[p[1]]} << 8 | row[p[2]];
}

std::uint32_t share_factor(std::uint32_t b) {
  static const ShareFactorTable table;
  return table.value[b];
}

// The vector forms read and write pixel words in the little-endian byte order.
constexpr bool kVectorByteOrder = std::endian::native == std::endian::little;

HWY_EXPORT(StraightArgbRows);
HWY_EXPORT(OverBackgroundRows);
HWY_EXPORT(NetworkOrderRows);
HWY_EXPORT(PremultipliedBgraRows);

void premultiplied_bgra(const std::uint8_t* rgba, std::uint8_t* bgra) {
  const std::uint8_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
  bgra[0] = b;
  bgra[1] = g;
  bgra[2] = r;
  bgra[3] = std::max({r, g, b, a});
}

}  // namespace

std::uint32_t to_straight_argb(const std::uint8_t* rgba) { return straight(unpremultiply(), rgba); }

void to_straight_argb(const std::uint8_t* rgba, std::uint32_t* argb, int count) {
  if constexpr (kVectorByteOrder) {
    HWY_DYNAMIC_DISPATCH(StraightArgbRows)(rgba, argb, count);
  } else {
    const UnpremultiplyTable& table = unpremultiply();
    for (int i = 0; i < count; ++i) argb[i] = straight(table, rgba + 4 * i);
  }
}

void over_background(const std::uint8_t* rgba, Rgb background, std::uint32_t* out, int count) {
  if constexpr (kVectorByteOrder) {
    HWY_DYNAMIC_DISPATCH(OverBackgroundRows)(rgba, background, out, count);
  } else {
    for (int i = 0; i < count; ++i) out[i] = 0xFF000000u | composite_over(rgba + 4 * i, background);
  }
}

void to_network_order(const std::uint32_t* argb, std::uint32_t* out, int count) {
  if constexpr (kVectorByteOrder) {
    HWY_DYNAMIC_DISPATCH(NetworkOrderRows)(argb, out, count);
  } else {
    std::copy_n(argb, count, out);  // the words' bytes are A, R, G, B already
  }
}

void to_rgba_bytes(const std::uint32_t* argb, std::uint8_t* rgba, int count) {
  // Plain shifts: the compiler makes vector code of them, and the order holds on either byte order.
  for (int i = 0; i < count; ++i) {
    const std::uint32_t word = argb[i];
    rgba[4 * i + 0] = static_cast<std::uint8_t>(word >> 16);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(word);
    rgba[4 * i + 3] = static_cast<std::uint8_t>(word >> 24);
  }
}

void to_premultiplied_bgra(const std::uint8_t* rgba, std::uint8_t* bgra, int count) {
  HWY_DYNAMIC_DISPATCH(PremultipliedBgraRows)(rgba, bgra, count);
}

Rgb composite_over(const std::uint8_t* rgba, Rgb background) {
  const auto& keep = coverage().value[rgba[3]];
  const auto channel = [&](int c, int shift) -> Rgb {
    return std::min(255, c + keep[(background >> shift) & 0xFF]) << shift;
  };
  return channel(rgba[0], 16) | channel(rgba[1], 8) | channel(rgba[2], 0);
}

std::vector<ConversionTarget> conversion_targets() {
  std::vector<ConversionTarget> targets;
  for (const std::int64_t id : hwy::SupportedAndGeneratedTargets()) {
    targets.push_back({id, hwy::TargetName(id)});
  }
  return targets;
}

void on_conversion_target(const ConversionTarget& target, const std::function<void()>& work) {
  hwy::SetSupportedTargetsForTest(target.id);
  work();
  hwy::SetSupportedTargetsForTest(0);  // back to what the machine supports
}

}  // namespace fracticon::platform
#endif  // HWY_ONCE

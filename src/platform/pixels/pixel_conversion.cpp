// The pixel conversions. The one-pixel forms work through tables; the whole-frame forms
// (to_straight_argb of `count` pixels and over_background) are compiled once per instruction set by
// Highway's foreach_target and picked at run time by HWY_DYNAMIC_DISPATCH, and give exactly the
// one-pixel forms' bytes.
#include "platform/pixels/pixel_conversion.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/pixels/avx2_clones.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/pixels/pixel_conversion.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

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

#else

// The vector forms read each pixel as one 32-bit word, so on this (little-endian) byte order a word
// is A << 24 | B << 16 | G << 8 | R, and a word stored as it is becomes the native 0xAARRGGBB
// value the caller expects. Other byte orders take the one-pixel forms (see below).

// Straight-alpha words for one vector of pixel words.
//
// Single precision instead of the integer division: with alpha the largest byte, a colour c and
// h = alpha / 2, the exact result is floor(X) with X = (c * 255 + h) / alpha, a value at most 255
// whose fraction is either 0 or between 1/alpha and 1 - 1/alpha, so at least 1/255 away from the
// next whole number. The vector computes v = c * (255 / alpha) + (h / alpha) + 2^-10 - 0.5 from
// one correctly rounded reciprocal; its rounding errors stay far below 2^-10 (about 2^-13 at
// worst), so v lies strictly between floor(X) - 0.5 and floor(X) + 0.5 and rounding v to the
// nearest whole number gives floor(X). Adding 1.5 * 2^23 does that rounding and leaves the whole
// number in the low bits of the float's bit pattern, which are then moved into place by shifts;
// that is cheaper than a float-to-integer conversion with Highway's overflow fix-up. The tests
// check every (colour, alpha) pair against the integer rule on every compiled instruction set.
template <class DU>
HWY_INLINE hn::Vec<DU> StraightWords(DU du, hn::Vec<DU> word) {
  const hn::RebindToSigned<DU> di;
  const hn::Rebind<float, DU> df;
  const auto to_float = [&](hn::Vec<DU> v) { return hn::ConvertTo(df, hn::BitCast(di, v)); };

  const auto byte = hn::Set(du, 0xFFu);
  const auto red = hn::And(word, byte);
  const auto green = hn::And(hn::ShiftRight<8>(word), byte);
  const auto blue = hn::And(hn::ShiftRight<16>(word), byte);
  const auto alpha =
      hn::Max(hn::Max(red, green), hn::Max(blue, hn::ShiftRight<24>(word)));  // the largest byte

  // Alpha 0 only comes with four zero bytes: every colour is then 0 whatever the divisor, so 1
  // stands in for it.
  const auto inverse = hn::Div(hn::Set(df, 1.0f), hn::Max(to_float(alpha), hn::Set(df, 1.0f)));
  const auto scale = hn::Mul(inverse, hn::Set(df, 255.0f));
  const auto offset =
      hn::MulAdd(to_float(hn::ShiftRight<1>(alpha)), inverse, hn::Set(df, 1.0f / 1024.0f - 0.5f));
  const auto magic = hn::Set(df, 12582912.0f);  // 1.5 * 2^23: its bits are 0x4B400000
  const auto quotient_bits = [&](hn::Vec<DU> colour) {
    return hn::BitCast(du, hn::Add(hn::MulAdd(to_float(colour), scale, offset), magic));
  };

  // The quotient sits in bits 0 to 7 under the magic number's bit 22 and its exponent bits: the
  // shift by 16 moves those out of the word, the others need a mask.
  const auto r = hn::ShiftLeft<16>(quotient_bits(red));
  const auto g = hn::And(hn::ShiftLeft<8>(quotient_bits(green)), hn::Set(du, 0xFF00u));
  const auto b = hn::And(quotient_bits(blue), byte);
  return hn::Or(hn::Or(hn::ShiftLeft<24>(alpha), r), hn::Or(g, b));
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
// (b * (255 - a) + 127) / 255, computed in 16-bit lanes: each pixel word holds two 16-bit lanes,
// so one vector takes the pixels' red and blue shares (one in each half of a word) and a second the
// green ones. Division by 255 is a multiplication: for x <= 65152, (x * 0x8081) >> 23 is
// x / 255 exactly (the tests check every case). The frame's colour bytes are added to the shares
// with unsigned saturation, which is the min(255, ...) of composite_over; a byte shuffle then puts
// the words' bytes in the order B, G, R, A of a native 0xFFRRGGBB word.
void OverBackgroundRows(const std::uint8_t* HWY_RESTRICT rgba, Rgb background,
                        std::uint32_t* HWY_RESTRICT out, int count) {
  const hn::ScalableTag<std::uint32_t> du;
  const hn::Repartition<std::uint16_t, decltype(du)> d16;
  const hn::Repartition<std::uint8_t, decltype(du)> d8;
  const int lanes = static_cast<int>(hn::Lanes(du));

  const std::uint32_t red = (background >> 16) & 0xFF, green = (background >> 8) & 0xFF,
                      blue = background & 0xFF;
  // Per word: red under the pixel's red byte (bits 0-15), blue under its blue byte (16-31); and
  // green, which lands under the green byte once shifted by 8.
  const auto red_blue = hn::BitCast(d16, hn::Set(du, blue << 16 | red));
  const auto green_only = hn::BitCast(d16, hn::Set(du, green));
  const auto rounding = hn::Set(d16, std::uint16_t{127});
  const auto by_255 = hn::Set(d16, std::uint16_t{0x8081});
  const auto share = [&](hn::Vec<decltype(d16)> x) {
    return hn::ShiftRight<7>(hn::MulHigh(hn::Add(x, rounding), by_255));
  };
  // Bytes R', G', B', A' of each word to B', G', R', A'.
  alignas(16) static constexpr std::uint8_t kToNative[16] = {2,  1, 0, 3,  6,  5,  4,  7,
                                                             10, 9, 8, 11, 14, 13, 12, 15};
  const auto to_native = hn::LoadDup128(d8, kToNative);
  const auto opaque = hn::Set(du, 0xFF000000u);

  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto bytes = hn::LoadU(d8, rgba + 4 * i);
    const auto word = hn::BitCast(du, bytes);
    const auto left = hn::Sub(hn::Set(du, 255u), hn::ShiftRight<24>(word));  // 255 - alpha
    const auto left16 = hn::BitCast(d16, hn::Or(left, hn::ShiftLeft<16>(left)));
    const auto shares = hn::Or(share(hn::Mul(left16, red_blue)),
                               hn::ShiftLeft<8>(share(hn::Mul(left16, green_only))));
    const auto sums = hn::SaturatedAdd(bytes, hn::BitCast(d8, shares));
    const auto native = hn::BitCast(du, hn::TableLookupBytes(sums, to_native));
    hn::StoreU(hn::Or(native, opaque), du, out + i);
  }
  for (; i < count; ++i) out[i] = 0xFF000000u | composite_over(rgba + 4 * i, background);
}

#endif  // HWY_TARGET == HWY_SCALAR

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

std::uint32_t straight(const UnpremultiplyTable& table, const std::uint8_t* p) {
  const std::uint8_t alpha = std::max({p[0], p[1], p[2], p[3]});
  const auto& row = table.value[alpha];
  return std::uint32_t{alpha} << 24 | std::uint32_t{row[p[0]]} << 16 |
         std::uint32_t{row[p[1]]} << 8 | row[p[2]];
}

// The vector forms read and write pixel words in the little-endian byte order.
constexpr bool kVectorByteOrder = std::endian::native == std::endian::little;

HWY_EXPORT(StraightArgbRows);
HWY_EXPORT(OverBackgroundRows);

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

// One byte swap a word on little-endian machines. Built with AVX2 too where the processor has it,
// where the loop becomes one shuffle per eight words (a tenth of the plain loop's time).
FRACTICON_AVX2_CLONES void to_network_order(const std::uint32_t* __restrict argb,
                                            std::uint32_t* __restrict out, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = std::endian::native == std::endian::little ? __builtin_bswap32(argb[i]) : argb[i];
  }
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

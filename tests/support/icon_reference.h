// What a tray must show of the window icon: its colours over black, and the icon scaled down by
// the exact area each output pixel covers, worked out in floating point (independent of the
// program's integer filter).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fracticon::testing {

// The colour a straight-alpha word shows over black: round(c * alpha / 255) per channel, which
// gives back the premultiplied frame's colour bytes.
std::array<int, 3> over_black(std::uint32_t argb);

// The 128 x 128 window icon (0xAARRGGBB, straight alpha) over black, scaled to `side` x `side`.
std::vector<std::array<double, 3>> icon_over_black(const std::uint32_t* icon, int side);

// The same icon's straight pixels laid over an opaque background 0xRRGGBB, scaled: the colours
// over black plus what shows through the area's mean alpha.
std::vector<std::array<double, 3>> icon_over(const std::uint32_t* icon, int side,
                                             std::uint32_t background);

}  // namespace fracticon::testing

// Smaller copies of the frame for hosts that draw it small (a tray at 16-24 px): scaled in
// premultiplied space, where averaging is the light of the covered area, then made straight alpha
// by the same conversion as the full-size icon. Plain C++, tested without a display.
#pragma once

#include <cstdint>

namespace fracticon::platform {

// Box filter from `in_side` x `in_side` premultiplied R, G, B, A pixels down to `out_side` x
// `out_side` (out_side <= in_side <= 257): every output pixel is the area-weighted mean of the
// input it covers, rounded, each channel on its own, so colour above alpha survives as it is.
void downscale_premultiplied(const std::uint8_t* in, int in_side, std::uint8_t* out, int out_side);

// The same, ending in straight-alpha 0xAARRGGBB words (to_straight_argb of every scaled pixel).
void downscale_to_straight_argb(const std::uint8_t* in, int in_side, std::uint32_t* out,
                                int out_side);

}  // namespace fracticon::platform

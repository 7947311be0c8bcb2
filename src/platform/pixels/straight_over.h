// The frame's one look wherever it is laid over something: its straight form (to_straight_argb's
// words) composited onto the background. Frames may carry colour above alpha, where the
// renderer's translucent rings add more light than their alpha covers; laying such a pixel's
// premultiplied bytes over a background as they are would add light to a light background as
// well. Here a pixel's alpha is first raised to its largest byte, as the straight form does.
#pragma once

#include <cstdint>

#include "platform/pixels/pixel_conversion.h"

namespace fracticon::platform {

// `count` premultiplied R, G, B, A pixels with each alpha raised to the largest of the pixel's
// four bytes: valid premultiplied pixels (no colour above alpha) that show the same light over
// black, and whose straight form is to_straight_argb's.
void raise_alpha(const std::uint8_t* rgba, std::uint8_t* out, int count);

// One pixel's straight form laid over an opaque background. With A the largest of its four bytes,
// each channel is c + round(b * (255 - A) / 255): the exact composite of the frame's own pixel
// with alpha A, correctly rounded (it never exceeds 255, as c <= A). The 8-bit straight word
// (C, A) with a correctly rounded "over", round((C * A + b * (255 - A)) / 255), differs from it by
// at most 1 level, since C * A / 255 is within A / 510 < 1/2 of c.
Rgb straight_over(const std::uint8_t* rgba, Rgb background);

// `count` pixels laid over one background as opaque words 0xFF000000 | straight_over(pixel,
// background) each, through over_background's vector code.
void straight_over(const std::uint8_t* rgba, Rgb background, std::uint32_t* out, int count);

}  // namespace fracticon::platform

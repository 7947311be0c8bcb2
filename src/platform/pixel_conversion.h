// Turning the renderer's premultiplied R, G, B, A frames into what each way out of the program takes.
#pragma once

#include <cstdint>

namespace fracticon::platform {

// An opaque colour 0xRRGGBB.
using Rgb = std::uint32_t;

// Premultiplied R, G, B, A bytes to one straight-alpha pixel 0xAARRGGBB (the X11 icon's form).
// A frame's colour bytes can exceed its alpha; alpha becomes the largest of the four bytes and each
// colour c becomes round(c * 255 / alpha), so the light the pixel adds over black stays exactly what
// the frame says and no channel clamps. A pixel of four zero bytes stays zero.
std::uint32_t to_straight_argb(const std::uint8_t* rgba);

// `count` pixels at once.
void to_straight_argb(const std::uint8_t* rgba, std::uint32_t* argb, int count);

// Premultiplied "over": the pixel laid onto an opaque background, each channel
// min(255, c + round(background * (255 - alpha) / 255)).
Rgb composite_over(const std::uint8_t* rgba, Rgb background);

}  // namespace fracticon::platform

// Turning the renderer's premultiplied R, G, B, A frames into what each way out of the program
// takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fracticon::platform {

// An opaque colour 0xRRGGBB.
using Rgb = std::uint32_t;

// Premultiplied R, G, B, A bytes to one straight-alpha pixel 0xAARRGGBB (the X11 icon's form).
// A frame's colour bytes can exceed its alpha; alpha becomes the largest of the four bytes and each
// colour c becomes round(c * 255 / alpha), so the light the pixel adds over black stays exactly
// what the frame says and no channel clamps. A pixel of four zero bytes stays zero.
std::uint32_t to_straight_argb(const std::uint8_t* rgba);

// `count` pixels at once, with the same words, several pixels per instruction.
void to_straight_argb(const std::uint8_t* rgba, std::uint32_t* argb, int count);

// `count` pixels as premultiplied B, G, R, A bytes each: a little-endian 0xAARRGGBB word per pixel,
// the way Wayland's ARGB8888 shared-memory buffers lay them out, whatever this machine's byte
// order. Alpha becomes the largest of the four bytes, as in to_straight_argb: premultiplied colours
// never exceed their alpha there, and the light the pixel adds over black stays exactly the
// frame's.
void to_premultiplied_bgra(const std::uint8_t* rgba, std::uint8_t* bgra, int count);

// 0xAARRGGBB words as the bytes A, R, G, B each, the order D-Bus icon pictures carry.
void to_network_order(const std::uint32_t* argb, std::uint32_t* out, int count);

// 0xAARRGGBB words as the bytes R, G, B, A each, in that order whatever this machine's byte order:
// the straight RGBA that image libraries take (GdkPixbuf, Cogl's RGBA_8888).
void to_rgba_bytes(const std::uint32_t* argb, std::uint8_t* rgba, int count);

// Premultiplied "over": the pixel laid onto an opaque background, each channel
// min(255, c + round(background * (255 - alpha) / 255)).
Rgb composite_over(const std::uint8_t* rgba, Rgb background);

// `count` pixels laid onto the background as opaque words: 0xFF000000 | composite_over(pixel,
// background) each, several pixels per instruction.
void over_background(const std::uint8_t* rgba, Rgb background, std::uint32_t* out, int count);

// One instruction set the whole-frame conversions above (and the scaling of icon_scaling.h) were
// compiled for.
struct ConversionTarget {
  std::int64_t id;   // the vector library's bit for it
  std::string name;  // e.g. "AVX2", "SSE4", "NEON", "EMU128"
};

// The instruction sets the whole-frame conversions were compiled for that this machine can run,
// best first.
std::vector<ConversionTarget> conversion_targets();

// Runs `work` with the whole-frame conversions and the scaling narrowed to `target`, one of
// conversion_targets(). Meant for tests and benchmarks: for the length of the call it narrows the
// process-wide choice of instruction set, so no other thread may use vector code meanwhile.
void on_conversion_target(const ConversionTarget& target, const std::function<void()>& work);

}  // namespace fracticon::platform

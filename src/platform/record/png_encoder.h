// One frame as a PNG file in memory, encoded by libpng.
#pragma once

#include <cstdint>
#include <vector>

namespace fracticon::platform {

// Encodes frames of `side` x `side` straight-alpha pixels, each a 32-bit 0xAARRGGBB word in the
// machine's byte order (as to_straight_argb makes them), as 8-bit RGBA PNG files. Each row is
// stored unfiltered (filter type 0) and deflated at zlib's level 6: measured on the animation's
// frames (scripts/bench, bench/README.md), that is the smallest file of the fast settings, and
// smaller than ffmpeg's PNG encoding of the same pixels. The fractal's
// cycling palette leaves differences between neighbours that compress worse than the bytes
// themselves, so the adaptive filters (Qt's PNG writer tries them on every row) make files about
// 1.6 times as large, at twice the time. One buffer for every frame, so memory stays flat.
class PngEncoder {
 public:
  explicit PngEncoder(int side) : side_(side) {}

  // The PNG file of `argb` (side * side words, row 0 first). Throws std::runtime_error when
  // libpng fails (it runs out of memory).
  const std::vector<std::uint8_t>& encode(const std::uint32_t* argb);

 private:
  int side_;
  std::vector<std::uint8_t> png_;
};

}  // namespace fracticon::platform

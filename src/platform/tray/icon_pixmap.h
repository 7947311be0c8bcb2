// The pictures of a StatusNotifierItem's IconPixmap made from one frame: the frame scaled in
// premultiplied space to each entry's side, made straight alpha, as 0xAARRGGBB words in network
// byte order, the form the bus carries. Plain C++ over raw pixels; the buffers are made once and
// reused every frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fracticon::platform {

class IconPixmap {
 public:
  // The sides of the entries, smallest first: small ones for hosts that draw 16-24 px and take the
  // entry nearest their size (16 px is an exact 8 x 8 mean, which keeps the text legible where
  // hosts draw 16 px), and one for larger and high-density trays (hosts draw tray icons at 16-48
  // px). The full 128 x 128 would make the bus carry 64 KiB a frame instead of 19, for no host
  // that shows it.
  static constexpr std::array<int, 3> kSides = {16, 22, 64};

  IconPixmap();

  // Makes every entry from `frame`, `frame_side` x `frame_side` premultiplied R, G, B, A bytes
  // (frame_side at least the largest side, at most 257).
  void encode(const std::uint8_t* frame, int frame_side);

  // Entry `index` (of kSides) as encode last made it: side x side words in network byte order.
  const std::vector<std::uint32_t>& entry(std::size_t index) const { return network_[index]; }

 private:
  std::array<std::vector<std::uint32_t>, kSides.size()> network_;
  std::vector<std::uint8_t> scaled_;     // one entry's premultiplied pixels
  std::vector<std::uint32_t> straight_;  // and its straight-alpha words in native order
};

}  // namespace fracticon::platform

/*
 * Makes each size in three passes, of which only the last writes to a buffer that is kept; the
 * scratch buffers are overwritten for the next size.
 */
#include "platform/tray/icon_pixmap.h"

#include "platform/pixels/icon_scaling.h"
#include "platform/pixels/pixel_conversion.h"

namespace fracticon::platform {

IconPixmap::IconPixmap() {
  for (std::size_t i = 0; i < kSides.size(); ++i) {
    network_[i].resize(static_cast<std::size_t>(kSides[i]) * kSides[i]);
  }
  // The last side is the largest, so 64 x 64 = 4096 words and 16384 bytes fit every size.
  straight_.resize(network_.back().size());
  scaled_.resize(4 * straight_.size());
}

void IconPixmap::encode(const std::uint8_t* frame, int frame_side) {
  for (std::size_t i = 0; i < kSides.size(); ++i) {
    const int count = static_cast<int>(network_[i].size());
    downscale_premultiplied(frame, frame_side, scaled_.data(), kSides[i]);
    to_straight_argb(scaled_.data(), straight_.data(), count);
    to_network_order(straight_.data(), network_[i].data(), count);
  }
}

}  // namespace fracticon::platform

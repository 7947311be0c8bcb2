/*
 * Gives the renderer a buffer for each icon frame and passes the finished image to the registered
 * sinks. new_icon_frame picks a slot and records it in current_; install_icon_frame then shows
 * whatever current_ names, so each frame needs the two in that order.
 */
#include "platform/app/qt_icon_platform.h"

#include <cstdio>
#include <stdexcept>

#include "platform/app/qt_text_image.h"
#include "platform/messages/user_messages.h"
#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "renderer/tick_clock.h"

namespace fracticon::platform {

void QtIconPlatform::add_sink(FrameSink& sink) { sinks_.push_back(&sink); }

std::uint8_t* QtIconPlatform::new_icon_frame() {
  std::size_t pick = frames_.size();
  for (std::size_t step = 1; step <= frames_.size(); ++step) {
    // The search ends with the slot used last: from current_ = 2 it tries 0, 1, then 2.
    const std::size_t slot = (current_ + step) % frames_.size();
    if (!frames_[slot].isNull() && frames_[slot].isDetached()) {
      pick = slot;
      break;
    }
  }
  if (pick == frames_.size()) {  // all held (or not made yet): a new image in the next slot
    pick = (current_ + 1) % frames_.size();
    frames_[pick] = QImage(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
    // The renderer writes rows of exactly 512 bytes; a frame of any other layout cannot be used.
    if (frames_[pick].isNull() || frames_[pick].bytesPerLine() != kIconRowBytes) {
      // An emptied slot is passed over by later searches, and the throw leaves current_ on the
      // previous frame.
      frames_[pick] = QImage();
      throw std::runtime_error("could not allocate a 128 x 128 icon frame");
    }
  }
  current_ = pick;
  return frames_[pick].bits();  // detached: no copy
}

void QtIconPlatform::install_icon_frame() { show_frame(frames_[current_]); }

std::unique_ptr<TextImage> QtIconPlatform::new_text_image(int width, int height) {
  return std::make_unique<QtTextImage>(width, height);
}

void QtIconPlatform::warn(std::string_view message) { platform::warn(message); }

void QtIconPlatform::show_first_picture() {
  // An image of its own, so the kept frames and current_ stay untouched.
  QImage first(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
  draw_julia_layer_at(kFirstTick, first.bits());
  show_frame(first);
}

void QtIconPlatform::show_frame(const QImage& frame) {
  for (FrameSink* sink : sinks_) sink->show_frame(frame);
}

}  // namespace fracticon::platform

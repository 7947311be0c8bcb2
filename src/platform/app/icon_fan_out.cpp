/*
 * Keeps a list of callbacks and calls each in turn with the same image.
 */
#include "platform/app/icon_fan_out.h"

#include <utility>

#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "renderer/tick_clock.h"

namespace fracticon::platform {

void IconFanOut::add(ShowFrame show) { outputs_.push_back(std::move(show)); }

void IconFanOut::show_first_picture() {
  // Four bytes a pixel leave the rows unpadded, so bits() is one gapless block to draw into.
  QImage first(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
  draw_julia_layer_at(kFirstTick, first.bits());
  show_frame(first);
}

void IconFanOut::show_frame(const QImage& frame) {
  for (const ShowFrame& show : outputs_) show(frame);
}

}  // namespace fracticon::platform

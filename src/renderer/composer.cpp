/*
 * Builds an icon frame from the tick: the fractal's constant moves with time, the Julia layer
 * fills the buffer, the scroll text goes over it and the platform installs the result.
 */
#include "renderer/composer.h"

#include <cmath>

#include "renderer/julia.h"
#include "renderer/julia_kernel.h"
#include "renderer/scroller.h"
#include "renderer/tick_clock.h"

namespace fracticon {

JuliaArgs julia_args(std::int32_t t) {
  const double tick = t;
  const double u = tick * 0.002;
  // At t = 0, ci = 24 * 2.0 + 64 = 112 and cr = 64, so c = 0.75i.
  return JuliaArgs{
      static_cast<int>(24.0 * (1.9 * std::cos(u) + 0.1 * std::cos(tick * 0.005)) + 64.0),
      static_cast<int>(24.0 * (1.9 * std::sin(u) + 0.1 * std::sin(tick * 0.007)) + 64.0)};
}

void draw_julia_layer_at(std::int32_t t, std::uint8_t* pixels) {
  const JuliaArgs args = julia_args(t);
  julia_field(args.ci, args.cr, julia_palette(t), pixels);
}

}  // namespace fracticon

void MessWithIcon(fracticon::IconPlatform& platform) {
  std::uint8_t* pixels = platform.new_icon_frame();
  const std::int32_t t = gettick();  // this one tick drives the constant and the scroller
  const fracticon::JuliaArgs args = fracticon::julia_args(t);
  // Has to come before the scroller: it overwrites the whole buffer, which may still hold an
  // earlier frame.
  julia(args.ci, args.cr, pixels);
  if (!textbuf) MakeScrollText(platform);
  DrawScroller(t, pixels);
  platform.install_icon_frame();
}

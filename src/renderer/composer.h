// The icon frame composer: one call makes one frame and installs it as the application's icon.
#pragma once

#include <cstdint>

#include "renderer/icon_platform.h"

namespace fracticon {

struct JuliaArgs {
  int ci;  // imaginary part of the fractal's constant, 64 standing for zero
  int cr;  // real part, likewise
};

// The two Julia arguments at tick t, both from 16 to 112: the constant wanders about a near-circle
// once every 2 pi / 0.002 ms.
JuliaArgs julia_args(std::int32_t t);

// The Julia layer of the frame at tick t (its constant and its palette both from t), drawn without
// reading the clock: a picture of what the first frame will show, for a window that needs an icon
// before the first frame is made.
void draw_julia_layer_at(std::int32_t t, std::uint8_t* pixels);

}  // namespace fracticon

// Makes one frame: Julia layer, then (after the one-time text set-up) the scroller, then installs
// it.
void MessWithIcon(fracticon::IconPlatform& platform);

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

}  // namespace fracticon

// Makes one frame: Julia layer, then (after the one-time text set-up) the scroller, then installs
// it.
void MessWithIcon(fracticon::IconPlatform& platform);

// A second Julia field kernel, kept only to compare against the renderer's Highway kernel: GCC
// vector extensions (eight lanes) compiled twice by target_clones, for the x86-64 baseline and for
// x86-64-v3 (AVX2 + FMA), with the clone chosen when the program loads.
#pragma once

#include <cstdint>

#include "renderer/julia.h"

namespace fracticon::bench {

// Whether this build has the comparison kernel (x86-64 with GCC only).
bool have_vector_extensions_kernel();

// The same pixels as julia_field_reference; `stop_early` leaves the seven steps as soon as all
// eight lanes have escaped, otherwise every vector runs all seven.
void julia_field_vector_extensions(int ci, int cr, const Palette& pal, std::uint8_t* pixels,
                                   bool stop_early);

}  // namespace fracticon::bench

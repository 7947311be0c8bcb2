// The production Julia field: the same pixels as julia_field_reference, computed several pixels per
// instruction with the widest vector instruction set this machine has, chosen at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/julia.h"

namespace fracticon {

// Writes exactly what julia_field_reference(ci, cr, pal, pixels) writes.
void julia_field(int ci, int cr, const Palette& pal, std::uint8_t* pixels);

// One instruction set the kernel was compiled for.
struct JuliaKernelTarget {
  std::int64_t id;   // the vector library's bit for it
  std::string name;  // e.g. "AVX2", "SSE4", "NEON", "SCALAR"
};

// The instruction sets the kernel was compiled for that this machine can run, best first.
std::vector<JuliaKernelTarget> julia_kernel_targets();

// Runs the kernel compiled for `target`, one of julia_kernel_targets(), instead of the best one.
// Meant for tests and benchmarks: for the length of the call it narrows the process-wide choice of
// instruction set, so it must not run while another thread renders.
void julia_field_on(const JuliaKernelTarget& target, int ci, int cr, const Palette& pal,
                    std::uint8_t* pixels);

}  // namespace fracticon

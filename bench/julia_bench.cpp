// The Julia layer per frame: the production kernel, the scalar reference, the production kernel on
// each instruction set the machine runs, the vector-extensions comparison kernel, and the palette.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "julia_vector_extensions.h"
#include "renderer/composer.h"
#include "renderer/julia.h"
#include "renderer/julia_kernel.h"

namespace fracticon::bench {
namespace {

// The argument pairs the composer passes over one turn of the constant (2 pi / 0.002 ms), at 64
// evenly spaced ticks: the mix of easy and hard frames the icon actually shows.
const std::vector<JuliaArgs>& path_pairs() {
  static const std::vector<JuliaArgs> pairs = [] {
    std::vector<JuliaArgs> v;
    const double turn_ms = 2.0 * 3.14159265358979 / 0.002;
    for (int k = 0; k < 64; ++k)
      v.push_back(julia_args(55200 + static_cast<int>(k * turn_ms / 64)));
    return v;
  }();
  return pairs;
}

// Times `field` one frame per iteration, cycling through the argument pairs along the path, after
// checking that it draws what the reference draws for each of them.
template <typename Field>
void time_field(benchmark::State& state, const Field& field) {
  const std::vector<JuliaArgs>& pairs = path_pairs();
  const Palette pal = julia_palette(55200);
  std::vector<std::uint8_t> expected(kIconBytes), pixels(kIconBytes);
  for (const JuliaArgs& args : pairs) {
    julia_field_reference(args.ci, args.cr, pal, expected.data());
    field(args.ci, args.cr, pal, pixels.data());
    if (pixels != expected) {
      state.SkipWithError("differs from julia_field_reference");
      return;
    }
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const JuliaArgs& args = pairs[next];
    next = next + 1 == pairs.size() ? 0 : next + 1;
    field(args.ci, args.cr, pal, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}

// Of the seven-step work for the frames along the path (8192 pixels x 7 steps), the share that is
// left when groups of `group` neighbouring pixels stop as soon as all of them have escaped: a group
// whose highest count is n < 7 runs n + 1 steps.
double work_share(int group) {
  constexpr Palette kCountPalette = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<std::uint8_t> counts(kIconBytes);
  double steps = 0;
  for (const JuliaArgs& args : path_pairs()) {
    julia_field_reference(args.ci, args.cr, kCountPalette, counts.data());
    for (int row = 0; row < kIconSide / 2; ++row) {
      for (int col = 0; col < kIconSide; col += group) {
        int highest = 0;
        for (int k = 0; k < group; ++k) {
          highest = std::max<int>(highest, load_pixel(&counts[icon_offset(row, col + k)]));
        }
        steps += group * std::min(highest + 1, 7);
      }
    }
  }
  return steps / (static_cast<double>(path_pairs().size()) * (kIconSide * kIconSide / 2) * 7.0);
}

void BM_JuliaField(benchmark::State& state) {
  time_field(state, julia_field);
  state.counters["work_share_16px_groups"] = work_share(16);
  state.counters["work_share_8px_groups"] = work_share(8);
}
BENCHMARK(BM_JuliaField);

void BM_JuliaFieldReference(benchmark::State& state) { time_field(state, julia_field_reference); }
BENCHMARK(BM_JuliaFieldReference);

void BM_JuliaFieldOn(benchmark::State& state, const JuliaKernelTarget& target) {
  time_field(state, [&](int ci, int cr, const Palette& pal, std::uint8_t* pixels) {
    julia_field_on(target, ci, cr, pal, pixels);
  });
}

void BM_JuliaFieldVectorExtensions(benchmark::State& state) {
  if (!have_vector_extensions_kernel()) {
    state.SkipWithError("needs GCC on x86-64");
    return;
  }
  const bool stop_early = state.range(0) != 0;
  time_field(state, [&](int ci, int cr, const Palette& pal, std::uint8_t* pixels) {
    julia_field_vector_extensions(ci, cr, pal, pixels, stop_early);
  });
}
BENCHMARK(BM_JuliaFieldVectorExtensions)->ArgName("stop_early")->Arg(0)->Arg(1);

// julia() itself: a clock reading, the palette and the production field.
void BM_Julia(benchmark::State& state) {
  const std::vector<JuliaArgs>& pairs = path_pairs();
  std::vector<std::uint8_t> pixels(kIconBytes);
  std::size_t next = 0;
  std::int32_t tick = 55200;
  for (auto _ : state) {
    set_tick(tick += 16);
    const JuliaArgs& args = pairs[next];
    next = next + 1 == pairs.size() ? 0 : next + 1;
    julia(args.ci, args.cr, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Julia);

void BM_JuliaPalette(benchmark::State& state) {
  std::int32_t tick = 55200;
  for (auto _ : state) {
    Palette pal = julia_palette(tick += 16);
    benchmark::DoNotOptimize(pal);
  }
}
BENCHMARK(BM_JuliaPalette);

// One benchmark per instruction set, named after it; registered before main runs.
const int registered_targets = [] {
  for (const JuliaKernelTarget& target : julia_kernel_targets()) {
    benchmark::RegisterBenchmark(("BM_JuliaFieldOn/" + target.name).c_str(), BM_JuliaFieldOn,
                                 target);
  }
  return 0;
}();

}  // namespace
}  // namespace fracticon::bench

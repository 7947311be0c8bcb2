// Figures about the machine for bench/README.md's compute limit, where perf cannot count cycles.
//
// BM_CoreClock: a chain of dependent integer additions retires one addition per cycle, so
// additions per second is cycles per second.
//
// BM_Avx2Throughput: twelve independent chains of one kind of 256-bit instruction (or a mix), far
// more than their latency needs, so instructions per second is the core's throughput for them.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_CoreClock(benchmark::State& state) {
  constexpr int kAddsPerPass = 8 * 1000;
  std::uint64_t chain = 0;
  for (auto _ : state) {
    for (int i = 0; i < kAddsPerPass / 8; ++i) {
      // The empty asm keeps each addition as its own instruction on the chain.
#define FRACTICON_CHAIN_ADD \
  chain += 1;               \
  asm volatile("" : "+r"(chain))
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
      FRACTICON_CHAIN_ADD;
#undef FRACTICON_CHAIN_ADD
    }
  }
  benchmark::DoNotOptimize(chain);
  state.counters["cycles_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kAddsPerPass, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreClock);

#if defined(__x86_64__) && defined(__GNUC__)

// Twelve instructions on ymm0..ymm11, each reading ymm12 and its own register.
#define FRACTICON_TWELVE(a, b)                                                                   \
  a " %%ymm12, %%ymm0, %%ymm0\n" b " %%ymm12, %%ymm1, %%ymm1\n" a " %%ymm12, %%ymm2, %%ymm2\n" b \
    " %%ymm12, %%ymm3, %%ymm3\n" a " %%ymm12, %%ymm4, %%ymm4\n" b " %%ymm12, %%ymm5, %%ymm5\n" a \
    " %%ymm12, %%ymm6, %%ymm6\n" b " %%ymm12, %%ymm7, %%ymm7\n" a " %%ymm12, %%ymm8, %%ymm8\n" b \
    " %%ymm12, %%ymm9, %%ymm9\n" a " %%ymm12, %%ymm10, %%ymm10\n" b " %%ymm12, %%ymm11, %%ymm11\n"

template <int kKind>
__attribute__((target("avx2"))) void run_twelve(benchmark::State& state) {
  constexpr int kPasses = 1000;
  asm volatile("vxorps %%ymm12, %%ymm12, %%ymm12" ::: "xmm12");
  for (auto _ : state) {
    for (int i = 0; i < kPasses; ++i) {
      if constexpr (kKind == 0) {
        asm volatile(FRACTICON_TWELVE("vaddps", "vaddps")::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11");
      } else if constexpr (kKind == 1) {
        asm volatile(FRACTICON_TWELVE("vmulps", "vmulps")::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11");
      } else {
        asm volatile(FRACTICON_TWELVE("vmulps", "vaddps")::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11");
      }
    }
  }
  asm volatile("vzeroupper");
  state.counters["instructions_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPasses * 12, benchmark::Counter::kIsRate);
}

void BM_Avx2Throughput(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  switch (state.range(0)) {
    case 0:
      state.SetLabel("vaddps");
      return run_twelve<0>(state);
    case 1:
      state.SetLabel("vmulps");
      return run_twelve<1>(state);
    default:
      state.SetLabel("vmulps and vaddps alternating");
      return run_twelve<2>(state);
  }
}
BENCHMARK(BM_Avx2Throughput)->DenseRange(0, 2);

#undef FRACTICON_TWELVE
#endif

}  // namespace

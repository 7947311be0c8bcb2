// Plain loops that the compiler vectorises twice as wide with AVX2: on x86-64 such a function is
// built twice, for AVX2 and for the baseline, and the copy for the processor is picked when the
// program loads. Other processors (arm64) get the one plain build; the bytes are the same.
#pragma once

#if defined(__x86_64__)
#define FRACTICON_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FRACTICON_AVX2_CLONES
#endif

/*
 * Draws a Julia set field sixteen pixels at a time, computing only the top half of the icon and
 * copying each vector, turned by 180 degrees, into the bottom half. The public function converts
 * the palette once, then calls a cloned wrapper into which the kernel is inlined, so each clone
 * compiles the loop for its own instruction set. Other compilers and machines get a stub that
 * reports the kernel as absent.
 */
#include "julia_vector_extensions.h"

#include <cstring>

#include "renderer/pixels.h"

namespace fracticon::bench {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

namespace {

using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
using Words = std::uint32_t __attribute__((vector_size(32)));

// The eight lanes' "still inside" flags are all clear. Vector extensions have no cheap any-lane
// test, so this ORs the four 64-bit quarters.
inline __attribute__((always_inline)) bool none_inside(Ints inside) {
  std::uint64_t quarters[4];
  std::memcpy(quarters, &inside, sizeof quarters);
  return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) == 0;
}

// Row 0, columns 0 to 7 also fill row 127, columns 120 to 127, with the lanes reversed so that
// column 0 lands on column 127.
inline __attribute__((always_inline)) void store_both(Words word, int row, int col,
                                                      std::uint8_t* pixels) {
  const Words turned = __builtin_shuffle(word, Words{7, 6, 5, 4, 3, 2, 1, 0});
  std::memcpy(pixels + icon_offset(row, col), &word, sizeof word);
  std::memcpy(pixels + icon_offset(kIconSide - 1 - row, kIconSide - 8 - col), &turned,
              sizeof turned);
}

inline __attribute__((always_inline)) void field(int ci, int cr, const std::uint32_t* pal,
                                                 std::uint8_t* pixels, bool stop_early) {
  // Arguments are 64ths centred on 64: cr = 96 gives 0.5.
  const float c_re = static_cast<float>(cr - 64) * (1.0f / 64.0f);
  const float c_im = static_cast<float>(ci - 64) * (1.0f / 64.0f);
  const Floats lane_index = {0, 1, 2, 3, 4, 5, 6, 7};
  const Floats zero{};
  const Words no_word{};
  for (int row = 0; row < kIconSide / 2; ++row) {
    const Floats y_start = zero + (2.0f - 0.03125f * static_cast<float>(row));
    for (int col = 0; col < kIconSide; col += 16) {
      // Two vectors side by side, as in the renderer's kernel.
      Floats x0 = (lane_index + static_cast<float>(col)) * 0.03125f - 2.0f;
      Floats x1 = (lane_index + static_cast<float>(col + 8)) * 0.03125f - 2.0f;
      Floats y0 = y_start, y1 = y_start;
      Floats xx0 = x0 * x0, xx1 = x1 * x1;
      Floats yy0 = y_start * y_start, yy1 = yy0;
      Words word0 = no_word + pal[0], word1 = word0;
      Ints in0 = ~Ints{}, in1 = in0;
#pragma GCC unroll 7
      for (int step = 1; step <= 7; ++step) {
        const Floats next_x0 = c_re + (xx0 - yy0);
        const Floats next_x1 = c_re + (xx1 - yy1);
        // y must be updated while x still holds the previous step's value, hence the separate
        // next_x.
        y0 = y0 * (x0 + x0) + c_im;
        y1 = y1 * (x1 + x1) + c_im;
        x0 = next_x0;
        x1 = next_x1;
        xx0 = x0 * x0;
        xx1 = x1 * x1;
        yy0 = y0 * y0;
        yy1 = y1 * y1;
        // The AND makes an escape permanent, whatever later values compare as.
        in0 &= xx0 + yy0 < 4.0f;
        in1 &= xx1 + yy1 < 4.0f;
        // Leaving here cannot change a pixel, since with all sixteen flags clear the selects below
        // would keep every word.
        if (stop_early && none_inside(in0 | in1)) break;
        const Words entry = no_word + pal[step];
        // A lane ends with the entry of its last step inside: one that escapes at step 3 keeps
        // pal[2].
        word0 = in0 ? entry : word0;
        word1 = in1 ? entry : word1;
      }
      store_both(word0, row, col, pixels);
      store_both(word1, row, col + 8, pixels);
    }
  }
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void field_clones(
    int ci, int cr, const std::uint32_t* pal, std::uint8_t* pixels, bool stop_early) {
  field(ci, cr, pal, pixels, stop_early);
}

}  // namespace

bool have_vector_extensions_kernel() { return true; }

void julia_field_vector_extensions(int ci, int cr, const Palette& pal, std::uint8_t* pixels,
                                   bool stop_early) {
  std::uint32_t words[8];
  for (int n = 0; n < 8; ++n) words[n] = in_memory_order(pal[n]);
  field_clones(ci, cr, words, pixels, stop_early);
}

#else

bool have_vector_extensions_kernel() { return false; }
// Leaves the pixels untouched, so callers check have_vector_extensions_kernel() first.
void julia_field_vector_extensions(int, int, const Palette&, std::uint8_t*, bool) {}

#endif

}  // namespace fracticon::bench

#include "platform/terminal/terminal_colours.h"

#include <algorithm>
#include <array>

namespace fracticon::platform {
namespace {

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

constexpr std::array<Rgb, 16> kVgaPalette = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

int red(Rgb colour) { return static_cast<int>(colour >> 16 & 0xFF); }
int green(Rgb colour) { return static_cast<int>(colour >> 8 & 0xFF); }
int blue(Rgb colour) { return static_cast<int>(colour & 0xFF); }

int squared_distance(Rgb a, Rgb b) {
  const int dr = red(a) - red(b), dg = green(a) - green(b), db = blue(a) - blue(b);
  return dr * dr + dg * dg + db * db;
}

// The cube level nearest to one channel; of two equally near, the lower.
int nearest_cube_step(int channel) {
  int step = 0;
  for (int i = 1; i < 6; ++i) {
    if (2 * channel > kCubeLevels[i - 1] + kCubeLevels[i]) step = i;
  }
  return step;
}

}  // namespace

std::optional<ColourDepth> colour_depth_named(std::string_view name) {
  if (name == "24bit") return ColourDepth::kTrueColour;
  if (name == "256") return ColourDepth::k256;
  if (name == "16") return ColourDepth::k16;
  if (name == "8") return ColourDepth::k8;
  return std::nullopt;
}

int nearest_256_colour(Rgb colour) {
  // The distance is a sum over the channels, so the nearest cube entry is the nearest level in
  // each channel, and the nearest grey is the one nearest to the mean of the three.
  const int r = nearest_cube_step(red(colour));
  const int g = nearest_cube_step(green(colour));
  const int b = nearest_cube_step(blue(colour));
  const int cube_index = 16 + 36 * r + 6 * g + b;
  const Rgb cube = static_cast<Rgb>(kCubeLevels[r] << 16 | kCubeLevels[g] << 8 | kCubeLevels[b]);

  // Grey k is 8 + 10 k: the nearest to the mean s / 3 is round((s / 3 - 8) / 10), halves down.
  const int sum = red(colour) + green(colour) + blue(colour);
  // That is (s - 10) / 30 rounded down, and 0 below 10, as the division rounds towards zero.
  const int k = std::min((sum - 10) / 30, 23);
  const int level = 8 + 10 * k;
  const Rgb grey = static_cast<Rgb>(level << 16 | level << 8 | level);

  return squared_distance(colour, grey) < squared_distance(colour, cube) ? 232 + k : cube_index;
}

int nearest_vga_colour(Rgb colour, int count) {
  int best = 0;
  for (int i = 1; i < count; ++i) {
    if (squared_distance(colour, kVgaPalette[i]) < squared_distance(colour, kVgaPalette[best])) {
      best = i;
    }
  }
  return best;
}

std::uint32_t terminal_colour(Rgb colour, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      return colour;
    case ColourDepth::k256:
      return static_cast<std::uint32_t>(nearest_256_colour(colour));
    case ColourDepth::k16:
      return static_cast<std::uint32_t>(nearest_vga_colour(colour, 16));
    case ColourDepth::k8:
      return static_cast<std::uint32_t>(nearest_vga_colour(colour, 8));
  }
  return colour;
}

}  // namespace fracticon::platform

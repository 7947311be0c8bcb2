// Colours as a terminal of a given depth takes them: 24-bit as they are, or the nearest entry of
// the 256-, 16- or 8-colour palette.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pixels/pixel_conversion.h"

namespace fracticon::platform {

// How many colours a terminal shows.
enum class ColourDepth { kTrueColour, k256, k16, k8 };

// "24bit", "256", "16" or "8" (the --colors values), or nothing for any other text.
std::optional<ColourDepth> colour_depth_named(std::string_view name);

// Nearness is the squared distance between two colours' R, G, B bytes, summed over the three;
// of several entries equally near, the one with the lowest index wins.

// The nearest entry of the 256-colour palette among those whose colour every terminal agrees on:
// the 6 x 6 x 6 cube (16 + 36 r + 6 g + b, levels 0, 95, 135, 175, 215, 255) and the grey ramp
// (232 + k, grey 8 + 10 k). Entries 0-15 are left out: each terminal has its own colours for them.
int nearest_256_colour(Rgb colour);

// The nearest of the first `count` (8 or 16) entries of the VGA palette: black, red, green,
// brown, blue, magenta, cyan, light grey (0 and 170, brown 170, 85, 0), then the same brighter
// (85 and 255, so dark grey is 85, 85, 85), which is what these entries show on the Linux console
// and by default on many terminals.
int nearest_vga_colour(Rgb colour, int count);

// What a cell's colour becomes at `depth`: the colour itself for 24-bit, else its palette index.
// Two colours that give the same value look the same on that terminal.
std::uint32_t terminal_colour(Rgb colour, ColourDepth depth);

}  // namespace fracticon::platform

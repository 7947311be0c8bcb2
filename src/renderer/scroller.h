// The scroller text layer: one line of text running right to left across the icon on a travelling
// sine wave, light blue-violet with a black shadow one pixel below and to the right.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "renderer/icon_platform.h"
#include "renderer/pixels.h"

namespace fracticon {

// The line that scrolls: four segments joined by five blanks, a hyphen and five blanks.
inline constexpr std::string_view kScrollText =
    "fracticon - made for Winter Pixel Jam 2026"
    "     -     www.fracticon.example.org"
    "     -     irc.pixeljam.example.net #fracticon"
    "     -     icon by Ada Quill, quill.example.net";

inline constexpr PixelWord kTextColour = 0x9F9FFFFF;    // light blue-violet, opaque
inline constexpr PixelWord kShadowColour = 0x000000FF;  // opaque black

// The text column shown in icon column i at scroll position s (= tick / 30): s + i taken modulo the
// 2048-column cycle, rounding down so that negative ticks stay inside the cycle too. Columns 1280 to
// 2047 are the gap between two passes of the text.
int scroller_text_column(std::int32_t s, int i);

// The first icon row of icon column i's text at tick t, between 39 and 71.
int scroller_top(std::int32_t t, int i);

}  // namespace fracticon

// Set once by MakeScrollText and kept for the life of the process: the image the text is drawn into,
// the text bitmap captured from it, and the pointer through which DrawScroller reads that bitmap
// (null when the platform could not draw the text: the icon then runs without it).
extern std::unique_ptr<fracticon::TextImage> textbuf;
extern std::vector<std::uint8_t> tbbir;
extern const std::uint8_t* tbp;

// Draws the scroll text once with the platform's font machinery and captures it as the text bitmap.
void MakeScrollText(fracticon::IconPlatform& platform);

// Draws the text bitmap's moving window over the icon pixel buffer for tick t.
void DrawScroller(std::int32_t t, std::uint8_t* pixels);

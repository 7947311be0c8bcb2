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
    "FRACTICON - Winter Pixel Jam 2026 Demo"
    "     -     WWW.FRACTICON.EXAMPLE.ORG"
    "     -     irc.pixeljam.example.net #fracticon"
    "     -     By Mona Wexham at www.wexham.example.net";

// The scroll text is drawn once into an image of 1280 x 20 (origin lower left, y upwards) at (0,
// 0); the text bitmap is the 18 rows of it that start kTextCaptureY rows above the bottom edge.
inline constexpr int kTextImageWidth = 1280;
inline constexpr int kTextImageHeight = 20;
// A 16 px line drawn at the origin has its baseline about 4 px up, so the 18 rows from the bottom
// edge hold everything from 4 px below the baseline to 14 px above it, descenders and capitals
// alike.
inline constexpr int kTextCaptureY = 0;

// "Helvetica Bold" at 16: 16 pixels, as 16 points are at 1x.
inline constexpr FontRequest kScrollFont{"Helvetica", true, 16};

inline constexpr PixelWord kTextColour = 0x9F9FFFFF;    // light blue-violet, opaque
inline constexpr PixelWord kShadowColour = 0x000000FF;  // opaque black

// The text column shown in icon column i at scroll position s (= tick / 30): s + i taken modulo the
// 2048-column cycle, rounding down so that negative ticks stay inside the cycle too. Columns 1280
// to 2047 are the gap between two passes of the text.
int scroller_text_column(std::int32_t s, int i);

// The first icon row of icon column i's text at tick t, between 39 and 71.
int scroller_top(std::int32_t t, int i);

}  // namespace fracticon

// Set once by MakeScrollText and kept for the life of the process: the image the text is drawn
// into, the text bitmap captured from it, and the pointer through which DrawScroller reads that
// bitmap (null when the platform could not draw the text: the icon then runs without it).
extern std::unique_ptr<fracticon::TextImage> textbuf;
extern std::vector<std::uint8_t> tbbir;
extern const std::uint8_t* tbp;

// Draws the scroll text once with the platform's font machinery and captures it as the text bitmap.
void MakeScrollText(fracticon::IconPlatform& platform);

// Draws the text bitmap's moving window over the icon pixel buffer for tick t.
void DrawScroller(std::int32_t t, std::uint8_t* pixels);

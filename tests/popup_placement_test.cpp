// Where the X11 tray icon's menu and tooltip go: beside the pointer, all of them on the monitor,
// at every edge a tray can be on.
#include "platform/tray/popup_placement.h"

#include <gtest/gtest.h>

namespace fracticon::platform {
namespace {

bool inside(const PopupRect& popup, const PopupRect& area) {
  return popup.x >= area.x && popup.y >= area.y && popup.x + popup.width <= area.x + area.width &&
         popup.y + popup.height <= area.y + area.height;
}

bool covers(const PopupRect& popup, int x, int y) {
  return x >= popup.x && y >= popup.y && x < popup.x + popup.width && y < popup.y + popup.height;
}

TEST(PopupPlacement, BesideThePointerFlippedAtTheFarEdgesAndPushedInWhereNeitherSideFits) {
  const PopupRect screen{0, 0, 640, 480};
  const PopupRect right_monitor{640, 0, 1280, 1024};  // a second monitor right of the first
  struct Case {
    const char* name;
    int x, y, width, height;
    PopupRect area;
    int gap;
    PopupRect expected;
  };
  const Case cases[] = {
      {"in the middle: right of and below", 300, 200, 120, 60, screen, 1, {301, 201, 120, 60}},
      {"top left corner (a tray at the top)", 0, 0, 120, 60, screen, 1, {1, 1, 120, 60}},
      {"top right corner: to the left", 639, 0, 120, 60, screen, 1, {519, 1, 120, 60}},
      {"bottom left corner: above", 0, 479, 120, 60, screen, 1, {1, 419, 120, 60}},
      {"bottom right corner: left and above", 639, 479, 120, 60, screen, 1, {519, 419, 120, 60}},
      {"left edge, midway down", 0, 240, 120, 60, screen, 1, {1, 241, 120, 60}},
      {"fits to the right with no pixel to spare",
       519,
       100,
       120,
       60,
       screen,
       1,
       {520, 101, 120, 60}},
      {"one pixel short of fitting to the right",
       520,
       100,
       120,
       60,
       screen,
       1,
       {400, 101, 120, 60}},
      {"a tooltip's gap, at the bottom edge", 300, 470, 70, 20, screen, 16, {316, 435, 70, 20}},
      {"fits on neither side: against the far edge",
       320,
       240,
       400,
       300,
       screen,
       1,
       {240, 180, 400, 300}},
      {"larger than the area: from its top left", 320, 240, 700, 500, screen, 1, {0, 0, 700, 500}},
      {"the monitor to the right, at its right edge",
       1919,
       1023,
       120,
       60,
       right_monitor,
       1,
       {1799, 963, 120, 60}},
      {"the monitor to the right, at its left edge",
       640,
       0,
       120,
       60,
       right_monitor,
       1,
       {641, 1, 120, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PopupRect placed = place_popup(c.x, c.y, c.width, c.height, c.area, c.gap);
    EXPECT_EQ(placed, c.expected) << placed.x << ", " << placed.y;
  }
}

// Wherever the pointer is on the screen, the whole popup is on it and the pointer is outside it
// (a press does not land on an entry at once).
TEST(PopupPlacement, EveryPointerPositionKeepsThePopupOnScreenAndOffThePointer) {
  const PopupRect screen{0, 0, 640, 480};
  for (const int gap : {1, 16}) {
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width; ++x) {
        const PopupRect placed = place_popup(x, y, 130, 62, screen, gap);
        ASSERT_TRUE(inside(placed, screen)) << x << ", " << y << " gap " << gap;
        ASSERT_FALSE(covers(placed, x, y)) << x << ", " << y << " gap " << gap;
      }
    }
  }
}

}  // namespace
}  // namespace fracticon::platform

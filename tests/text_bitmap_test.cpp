// The scroll text as the platform's font machinery really draws it, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/qt_icon_platform.h"
#include "platform/qt_text_image.h"
#include "renderer/scroller.h"
#include "support/offscreen_qt.h"

namespace fracticon {
namespace {

class TextBitmapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_offscreen_qt(); }
};

class FramesNowhere : public platform::QtIconPlatform {
 protected:
  void show_frame(const QImage&) override {}
};

TEST_F(TextBitmapTest, IsEighteenRowsOf1280BlackPixelsCarryingInk) {
  FramesNowhere platform;
  textbuf.reset();
  MakeScrollText(platform);
  ASSERT_EQ(tbbir.size(), static_cast<std::size_t>(kTextBytes));
  ASSERT_EQ(tbp, tbbir.data());
  int ink = 0;
  for (std::size_t i = 0; i < tbbir.size(); i += 4) {
    ASSERT_EQ(tbbir[i] | tbbir[i + 1] | tbbir[i + 2], 0) << "colour in text pixel " << i / 4;
    ink += tbbir[i + 3] > 63;
  }
  EXPECT_GT(ink, 2000);  // a 16 px bold line over 1280 columns
  // The line runs past the right edge: the last column still cuts through letters somewhere.
  bool right_edge_inked = false;
  for (int row = 0; row < kTextRows; ++row) {
    for (int tx = kTextColumns - 8; tx < kTextColumns; ++tx) {
      right_edge_inked |= tbbir[kTextRowBytes * row + 4 * tx + 3] > 0;
    }
  }
  EXPECT_TRUE(right_edge_inked);
}

TEST_F(TextBitmapTest, CaptureHoldsAllTheInkOfTheLine) {
  // The same line drawn with room to spare above and below: every inked row must fall inside the
  // 18 rows that the capture takes from the text image.
  constexpr int kMargin = 20;
  platform::QtTextImage tall(kTextImageWidth, kTextImageHeight + 2 * kMargin);
  tall.draw_text(kScrollText, kScrollFont, 0, kMargin);
  const int height = kTextImageHeight + 2 * kMargin;
  const std::vector<std::uint8_t> all = tall.capture(0, 0, kTextImageWidth, height);
  int lowest = -1, highest = -1;  // rows counted upwards from the line's origin
  for (int row = 0; row < height; ++row) {
    const auto begin = all.begin() + 4 * kTextImageWidth * row;
    const bool inked = std::any_of(begin, begin + 4 * kTextImageWidth, [](auto b) { return b; });
    if (!inked) continue;
    const int up = (height - 1 - row) - kMargin;
    if (lowest < 0 || up < lowest) lowest = up;
    highest = std::max(highest, up);
  }
  ASSERT_GE(lowest, 0) << "nothing drawn";
  EXPECT_GE(lowest, kTextCaptureY);
  EXPECT_LT(highest, kTextCaptureY + kTextRows);
}

TEST_F(TextBitmapTest, CaptureReadsTheRectangleCountedFromTheLowerLeft) {
  platform::QtTextImage image(8, 6);
  image.draw_text("", kScrollFont, 0, 0);
  const std::vector<std::uint8_t> blank = image.capture(0, 0, 8, 6);
  EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](auto b) { return b == 0; }));
  // Outside the image reads as transparent rather than out of bounds.
  EXPECT_EQ(image.capture(-4, -4, 20, 20).size(), 4u * 20 * 20);
}

}  // namespace
}  // namespace fracticon

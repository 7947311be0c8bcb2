// The scroll text as the platform's font machinery really draws it, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/app/qt_icon_platform.h"
#include "platform/app/qt_text_image.h"
#include "renderer/scroller.h"
#include "support/offscreen_qt.h"

namespace fracticon {
namespace {

class TextBitmapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_offscreen_qt(); }
};

// Where the ink of a capture lies, in columns from the left and rows up from the bottom edge.
struct InkBox {
  bool any = false;
  int left = 0, right = 0, bottom = 0, top = 0;
};

// `pixels` as capture() returns them: R, G, B, A bytes, the top row first.
InkBox ink_box(const std::vector<std::uint8_t>& pixels, int width, int height) {
  InkBox box;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      if (pixels[4 * (width * row + col) + 3] == 0) continue;
      const int up = height - 1 - row;
      if (!box.any) box = {true, col, col, up, up};
      box.left = std::min(box.left, col);
      box.right = std::max(box.right, col);
      box.bottom = std::min(box.bottom, up);
      box.top = std::max(box.top, up);
    }
  }
  return box;
}

long total_alpha(const std::vector<std::uint8_t>& pixels) {
  long sum = 0;
  for (std::size_t i = 3; i < pixels.size(); i += 4) sum += pixels[i];
  return sum;
}

TEST_F(TextBitmapTest, IsEighteenRowsOf1280BlackPixelsCarryingInk) {
  platform::QtIconPlatform platform;  // frames to no sink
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

TEST_F(TextBitmapTest, LineRunsPastThe1280ColumnsOfTheTextImage) {
  // Drawn with room to spare on the right, the line still has ink beyond column 1280: the text
  // image cuts it off, so the scroller shows the full 1280 columns of text in every pass.
  constexpr int kWide = 2 * kTextImageWidth;
  platform::QtTextImage wide(kWide, kTextImageHeight);
  wide.draw_text(kScrollText, kScrollFont, 0, 0);
  const std::vector<std::uint8_t> all = wide.capture(0, 0, kWide, kTextImageHeight);
  const InkBox box = ink_box(all, kWide, kTextImageHeight);
  ASSERT_TRUE(box.any) << "nothing drawn";
  EXPECT_GE(box.right, kTextImageWidth);
}

TEST_F(TextBitmapTest, GlyphLandsAboveAndRightOfTheLowerLeftCornerItIsDrawnAt) {
  // A capital I: one bold stem standing on the baseline, no descender.
  constexpr int kSide = 40;
  platform::QtTextImage image(kSide, kSide);
  image.draw_text("I", kScrollFont, 8, 6);
  const std::vector<std::uint8_t> all = image.capture(0, 0, kSide, kSide);
  const InkBox box = ink_box(all, kSide, kSide);
  ASSERT_TRUE(box.any) << "nothing drawn";
  // Right of x = 8 by at most the side bearing; above y = 6, the baseline standing the font's
  // descent (a few pixels) higher; as tall as a 16 px capital.
  EXPECT_GE(box.left, 8);
  EXPECT_LE(box.left, 11);
  EXPECT_GT(box.bottom, 6);
  EXPECT_LE(box.bottom, 6 + 7);
  EXPECT_GE(box.top - box.bottom + 1, 9);
  EXPECT_LE(box.top - box.bottom + 1, 14);

  // Drawn 3 right and 4 up, the same ink moves 3 columns right and 4 rows up.
  platform::QtTextImage moved(kSide, kSide);
  moved.draw_text("I", kScrollFont, 11, 10);
  const InkBox moved_box = ink_box(moved.capture(0, 0, kSide, kSide), kSide, kSide);
  EXPECT_EQ(moved_box.left, box.left + 3);
  EXPECT_EQ(moved_box.right, box.right + 3);
  EXPECT_EQ(moved_box.bottom, box.bottom + 4);
  EXPECT_EQ(moved_box.top, box.top + 4);

  // The rectangle whose lower-left corner is the ink's lower-left corner holds all of the ink,
  // with ink in its bottom and top rows; the rows below and above it hold none.
  const int width = box.right - box.left + 1, height = box.top - box.bottom + 1;
  const std::vector<std::uint8_t> tight = image.capture(box.left, box.bottom, width, height);
  const InkBox tight_box = ink_box(tight, width, height);
  EXPECT_EQ(total_alpha(tight), total_alpha(all));
  EXPECT_EQ(tight_box.bottom, 0);
  EXPECT_EQ(tight_box.top, height - 1);
  EXPECT_EQ(total_alpha(image.capture(0, 0, kSide, box.bottom)), 0);
  EXPECT_EQ(total_alpha(image.capture(0, box.top + 1, kSide, kSide - box.top - 1)), 0);

  // Reaching outside the image reads transparent there and the same ink inside.
  const std::vector<std::uint8_t> over = image.capture(-4, -4, kSide + 8, kSide + 8);
  ASSERT_EQ(over.size(), 4u * (kSide + 8) * (kSide + 8));
  const InkBox over_box = ink_box(over, kSide + 8, kSide + 8);
  EXPECT_EQ(total_alpha(over), total_alpha(all));
  EXPECT_EQ(over_box.left, box.left + 4);
  EXPECT_EQ(over_box.bottom, box.bottom + 4);
}

}  // namespace
}  // namespace fracticon

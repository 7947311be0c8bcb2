/*
 * Checks where the scroller paints its text on the icon and which bitmap pixels it counts as ink.
 * The fixture owns a text bitmap and an icon filled with a ground colour, and points the global
 * tbp at the bitmap. A test inks chosen text pixels, calls DrawScroller for a tick and reads the
 * icon back. Neither buffer is cleared by a draw, so tests that draw repeatedly have to allow for
 * earlier marks. The remaining tests need no bitmap: they check the column arithmetic and the text
 * itself.
 */
#include "renderer/scroller.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string_view>
#include <vector>

namespace fracticon {
namespace {

constexpr PixelWord kGround = 0x11223344;  // stands for the Julia layer underneath
constexpr PixelWord kInk = 0x000000FF;     // black, opaque: what the font machinery draws

// A synthetic text bitmap, allocated to its exact size so that the sanitizer build catches any read
// outside it; DrawScroller reads it through tbp.
class ScrollerTest : public ::testing::Test {
 protected:
  ScrollerTest() : text_(kTextBytes, 0), icon_(kIconBytes) {
    for (int offset = 0; offset < kIconBytes; offset += 4) store_pixel(&icon_[offset], kGround);
    // tbp is a bare pointer into text_, so text_ must not reallocate while a test runs. The later
    // assign calls keep the same size and therefore the same buffer.
    tbp = text_.data();
  }
  ~ScrollerTest() override { tbp = nullptr; }

  void ink(int row, int tx, PixelWord word = kInk) {
    store_pixel(&text_[kTextRowBytes * row + 4 * tx], word);
  }
  void ink_column(int tx) {
    for (int k = 0; k < kTextRows; ++k) ink(k, tx);
  }
  PixelWord at(int row, int col) const { return load_pixel(&icon_[icon_offset(row, col)]); }

  std::vector<std::uint8_t> text_;
  std::vector<std::uint8_t> icon_;
};

// Where the window and the wave put a text column at a tick.
TEST_F(ScrollerTest, AllInkColumnLandsWhereTheTickPutsIt) {
  struct Case {
    std::int32_t tick;
    int tx;
    int icon_column;
    int top;
  };
  // One icon column of movement takes 30 ticks and the cycle is 2048 columns: at tick 60000, 60000
  // / 30 + 64 = 2064, which wraps to text column 16.
  const Case cases[] = {
      {57660, 0, 126, 70},  // the first text column enters at the right edge
      {60000, 16, 64, 69},
      {61410, 0, 1, 44},
      {80000, 682, 64, 53},
      {99809, 1279, 1, 66},               // last text column, last seen
      {119100, 0, 126, 44},               // back again after the gap
      {-30, 0, 1, scroller_top(-30, 1)},  // negative ticks keep to the cycle, rounding down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(scroller_top(c.tick, c.icon_column), c.top);
    ink_column(c.tx);
    DrawScroller(c.tick, icon_.data());
    for (int row = 0; row < kIconSide; ++row) {
      for (int col = 0; col < kIconSide; ++col) {
        PixelWord expected = kGround;
        // Each inked pixel gives a shadow at its own place and a light pixel one row up and one
        // column left. With top 69, light fills rows 68 to 85 and shadow rows 69 to 86 of the next
        // column.
        if (col == c.icon_column - 1 && row >= c.top - 1 && row <= c.top + 16) {
          expected = kTextColour;
        } else if (col == c.icon_column && row >= c.top && row <= c.top + 17) {
          expected = kShadowColour;
        }
        ASSERT_EQ(at(row, col), expected) << "(" << row << ", " << col << ")";
      }
    }
    // Without both resets, this case's ink and paint would show up in the next one.
    text_.assign(kTextBytes, 0);
    for (int offset = 0; offset < kIconBytes; offset += 4) store_pixel(&icon_[offset], kGround);
  }
}

TEST(ScrollerWindow, ShowsTheGapAndTheTextColumnsAtTicks) {
  struct Case {
    std::int32_t tick;
    int icon_column;
    int tx;
  };
  // Text columns 1280 to 2047 are the gap, so tick 99810 at icon column 1 (3327 + 1 - 2048 = 1280)
  // is the first with no text left.
  const Case cases[] = {{55200, 1, 1841},   {55200, 126, 1966},  {57660, 1, 1923},
                        {100000, 10, 1295}, {100000, 100, 1385}, {99810, 1, 1280},
                        {119099, 126, 2047}};
  for (const Case& c : cases) {
    EXPECT_EQ(scroller_text_column(c.tick / 30, c.icon_column), c.tx) << c.tick;
  }
}

TEST_F(ScrollerTest, RowsKeepTheirOrderFromTopToBottom) {
  // The rows are not symmetric: drawn upside down, they would come out as 0, 12 and 17.
  const std::set<int> rows = {0, 5, 17};
  for (int k : rows) ink(k, 16);
  DrawScroller(60000, icon_.data());  // text column 16 in icon column 64, top 69
  for (int k = 0; k < kTextRows; ++k) {
    const bool inked = rows.count(k) > 0;
    EXPECT_EQ(at(69 + k - 1, 63), inked ? kTextColour : kGround) << k;
    EXPECT_EQ(at(69 + k, 64), inked ? kShadowColour : kGround) << k;
  }
}

TEST_F(ScrollerTest, LightPixelsOfAColumnCoverTheShadowOfTheColumnBefore) {
  // Text columns 16 and 17 both ink all over: icon columns 64 and 65 at tick 60000.
  ink_column(16);
  ink_column(17);
  DrawScroller(60000, icon_.data());
  const int top64 = scroller_top(60000, 64), top65 = scroller_top(60000, 65);
  ASSERT_EQ(top64, 69);
  ASSERT_EQ(top65, 68);
  // Icon column 64 got column 64's shadow in rows 69..86, then column 65's light in rows 67..84.
  for (int row = 0; row < kIconSide; ++row) {
    PixelWord expected = kGround;
    // Light is tested first because it wins where the two overlap, leaving shadow visible only in
    // rows 85 and 86.
    if (row >= top65 - 1 && row <= top65 + 16) {
      expected = kTextColour;
    } else if (row >= top64 && row <= top64 + 17) {
      expected = kShadowColour;
    }
    EXPECT_EQ(at(row, 64), expected) << row;
  }
}

TEST_F(ScrollerTest, OnlyPixelsAboveSixtyThreeAsSignedIntegersAreInk) {
  struct Case {
    PixelWord word;
    bool ink;
  };
  // The threshold lies between 0x3F (63) and 0x40 (64); words with the top bit set are negative
  // and so not ink.
  const Case cases[] = {
      {0x00000000, false}, {0x0000003F, false}, {0x00000040, true},  {0x000000FF, true},
      {0x0000001F, false}, {0x7FFFFFFF, true},  {0x80000000, false}, {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    ink(0, 16, c.word);
    DrawScroller(60000, icon_.data());
    EXPECT_EQ(at(68, 63), c.ink ? kTextColour : kGround) << std::hex << c.word;
    EXPECT_EQ(at(69, 64), c.ink ? kShadowColour : kGround) << std::hex << c.word;
    // Only the icon needs restoring, as the next case overwrites the same text pixel.
    store_pixel(&icon_[icon_offset(68, 63)], kGround);
    store_pixel(&icon_[icon_offset(69, 64)], kGround);
  }
}

TEST_F(ScrollerTest, AnyTickWritesOnlyRows38To88OfColumns0To126AndReadsOnlyTheBitmap) {
  text_.assign(kTextBytes, 0xFF);
  for (int k = 0; k < kTextRows; ++k)
    for (int tx = 0; tx < kTextColumns; ++tx) ink(k, tx);
  // 64-bit values let the loop below step past INT_MAX and end; a 32-bit counter would overflow.
  // The stride gives 1001 ticks across the range.
  std::vector<std::int64_t> ticks = {INT_MIN, INT_MIN + 1, -61440, -30, -1, 0, 1, 55200, INT_MAX};
  for (std::int64_t t = INT_MIN; t <= INT_MAX; t += 4'294'967LL) ticks.push_back(t);
  for (std::int64_t tick : ticks) {
    DrawScroller(static_cast<std::int32_t>(tick), icon_.data());
    for (int row = 0; row < kIconSide; ++row) {
      ASSERT_EQ(at(row, 127), kGround) << tick;
      if (row < 38 || row > 88) {
        for (int col = 0; col < kIconSide; ++col) ASSERT_EQ(at(row, col), kGround) << tick;
      }
    }
    // Shadow starts at icon column 1, so column 0 can receive only the light of column 1.
    for (int row = 38; row <= 88; ++row) {
      ASSERT_NE(at(row, 0), kShadowColour) << "column 0 only ever gets light pixels";
    }
  }
}

TEST(ScrollText, IsOneLineOf171PrintableCharactersInFourSegments) {
  EXPECT_EQ(kScrollText.size(), 171u);
  // A byte above 0x7F fails whether char is signed or not: it is either negative or too large.
  for (char ch : kScrollText) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << static_cast<int>(ch);
  constexpr std::string_view kSeparator = "     -     ";
  std::vector<std::string_view> segments;
  std::string_view rest = kScrollText;
  for (auto at = rest.find(kSeparator); at != std::string_view::npos; at = rest.find(kSeparator)) {
    segments.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  // What follows the last separator is never pushed by the loop, so three separators make four
  // segments.
  segments.push_back(rest);
  ASSERT_EQ(segments.size(), 4u);
  for (std::string_view segment : segments) {
    EXPECT_FALSE(segment.empty());
    EXPECT_NE(segment.front(), ' ');
    EXPECT_NE(segment.back(), ' ');
  }
}

}  // namespace
}  // namespace fracticon

/*
 * Checks what MessWithIcon draws and when it calls the platform, over two frames on a clock the
 * test drives. RecordingPlatform logs each call with the clock's reading count and keeps a copy of
 * the installed frames; the tests rebuild the expected pixels from julia_field_reference and,
 * where text is drawn, DrawScroller, and compare them byte for byte. The text state in textbuf,
 * tbbir and tbp is global, so both tests clear it before their first call.
 */
#include "renderer/composer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/julia.h"
#include "renderer/scroller.h"
#include "support/driven_clock.h"

namespace fracticon {
namespace {

// A platform that keeps frames in memory and writes down every call the composer makes of it.
class RecordingPlatform : public IconPlatform {
 public:
  class Text : public TextImage {
   public:
    explicit Text(RecordingPlatform& owner) : owner_(owner) {}
    void draw_text(std::string_view text, const FontRequest& font, int x, int y) override {
      owner_.log("draw_text");
      owner_.drawn_text = std::string(text);
      owner_.font_family = std::string(font.family);
      owner_.font_bold = font.bold;
      owner_.font_size = font.pixel_size;
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
    }
    std::vector<std::uint8_t> capture(int x, int, int width, int height) const override {
      owner_.log("capture");
      EXPECT_EQ(x, 0);
      std::vector<std::uint8_t> bitmap(4 * width * height, 0);
      // Text row 5 is opaque black: read as a signed integer that is 255, above the ink limit of
      // 63. The other rows stay zero, so each text column gives one letter pixel and one shadow
      // pixel.
      for (int tx = 0; tx < width; ++tx) store_pixel(&bitmap[4 * width * 5 + 4 * tx], 0x000000FF);
      return bitmap;
    }

   private:
    RecordingPlatform& owner_;
  };

  std::uint8_t* new_icon_frame() override {
    log("new_icon_frame");
    // The non-zero fill stands for leftovers: a pixel the composer failed to write would stay
    // 0xABABABAB and fail the comparison.
    frame.assign(kIconBytes, 0xAB);
    return frame.data();
  }
  void install_icon_frame() override {
    log("install");
    // Stores a copy, since the next new_icon_frame refills the same vector.
    installed.push_back(frame);
  }
  std::unique_ptr<TextImage> new_text_image(int width, int height) override {
    log("new_text_image " + std::to_string(width) + "x" + std::to_string(height));
    return std::make_unique<Text>(*this);
  }
  void warn(std::string_view message) override { log("warn " + std::string(message)); }

  // The suffix is the number of clock readings so far, which places an event between readings.
  void log(const std::string& event) const {
    events.push_back(event + " @" + std::to_string(testing::reading_count()));
  }

  mutable std::vector<std::string> events;
  std::vector<std::uint8_t> frame;
  std::vector<std::vector<std::uint8_t>> installed;
  std::string drawn_text, font_family;
  bool font_bold = false;
  int font_size = 0;
};

TEST(MessWithIcon, SetsUpTheTextOnceBetweenTheFirstJuliaLayerAndItsScroller) {
  textbuf.reset();
  tbbir.clear();
  tbp = nullptr;
  // Each clock reading lands 7 ms after the one before, so the Julia layer's own reading differs
  // from the composer's.
  testing::set_tick(60000);
  testing::advance_after_each_reading_ns(7'000'000);
  const int before = testing::reading_count();
  RecordingPlatform platform;
  MessWithIcon(platform);
  MessWithIcon(platform);
  testing::advance_after_each_reading_ns(0);

  const auto at = [&](int readings) { return " @" + std::to_string(before + readings); };
  // Two readings a frame: the first frame's both come before the text set-up, at 2, and the second
  // frame's fall between its new_icon_frame and install, taking the count to 4.
  const std::vector<std::string> expected = {
      "new_icon_frame" + at(0), "new_text_image 1280x20" + at(2),
      "draw_text" + at(2),      "capture" + at(2),
      "install" + at(2),        "new_icon_frame" + at(2),
      "install" + at(4)};
  EXPECT_EQ(platform.events, expected);
  EXPECT_EQ(platform.drawn_text, kScrollText);
  EXPECT_EQ(platform.font_family, "Helvetica");
  EXPECT_TRUE(platform.font_bold);
  EXPECT_EQ(platform.font_size, 16);
  ASSERT_NE(tbp, nullptr);

  // Each frame: Julia arguments and scroller from the composer's reading, palette from the next.
  ASSERT_EQ(platform.installed.size(), 2u);
  for (int frame = 0; frame < 2; ++frame) {
    // The readings give 60000, 60007, 60014 and 60021, so frame 1 starts from 60014.
    const std::int32_t composer_tick = 60000 + 14 * frame, julia_tick = composer_tick + 7;
    std::vector<std::uint8_t> expected_pixels(kIconBytes);
    const JuliaArgs args = julia_args(composer_tick);
    julia_field_reference(args.ci, args.cr, julia_palette(julia_tick), expected_pixels.data());
    DrawScroller(composer_tick, expected_pixels.data());
    EXPECT_EQ(platform.installed[frame], expected_pixels) << "frame " << frame;
  }
  // Equal frames would mean the ticks had no effect on the picture.
  EXPECT_NE(platform.installed[0], platform.installed[1]);
}

TEST(MessWithIcon, RunsWithoutTheTextLayerWhenNothingCouldDrawIt) {
  class BlankText : public TextImage {
   public:
    void draw_text(std::string_view, const FontRequest&, int, int) override {}
    std::vector<std::uint8_t> capture(int, int, int width, int height) const override {
      return std::vector<std::uint8_t>(4 * width * height, 0);
    }
  };
  class NoFontPlatform : public RecordingPlatform {
   public:
    std::unique_ptr<TextImage> new_text_image(int, int) override {
      return std::make_unique<BlankText>();
    }
  };
  textbuf.reset();
  tbbir.clear();
  tbp = nullptr;
  // 70000 / 30 is 2333, or 285 within the cycle, so text columns 286 to 411 would show if there
  // were text.
  testing::set_tick(70000);  // text columns in the window
  NoFontPlatform platform;
  MessWithIcon(platform);
  MessWithIcon(platform);
  int warnings = 0;
  for (const std::string& event : platform.events) warnings += event.rfind("warn ", 0) == 0;
  // One warning for two frames: a failed set-up is not tried again.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(tbp, nullptr);
  std::vector<std::uint8_t> julia_only(kIconBytes);
  const JuliaArgs args = julia_args(70000);
  julia_field_reference(args.ci, args.cr, julia_palette(70000), julia_only.data());
  EXPECT_EQ(platform.installed.back(), julia_only);
}

}  // namespace
}  // namespace fracticon

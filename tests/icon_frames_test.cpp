// The frames the composer draws into: images kept from frame to frame, which must give the same
// bytes as fresh ones and never change under an output that holds one.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

#include "platform/app/qt_icon_platform.h"
#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "support/driven_clock.h"
#include "support/offscreen_qt.h"

namespace fracticon {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFrames = 40;
std::int32_t tick_of(int frame) { return 80000 + 50 * frame; }  // text shows from tick 80000 on

// Every frame in a buffer of its own, filled with a pattern the composer never draws: a pixel it
// left alone would show.
class FreshFrames : public platform::QtIconPlatform {
 public:
  std::vector<Bytes> frames;

  std::uint8_t* new_icon_frame() override {
    frames.emplace_back(kIconBytes, 0xA5);
    return frames.back().data();
  }
  void install_icon_frame() override {}
};

// A sink that holds the last `keep` frames it was handed, as the desktop and the tray hold the
// last one, and remembers each frame's bytes and image as they were handed over (an image keeps the
// high half of its cache key for as long as it lives, however often it is written).
class HoldingSink : public platform::FrameSink {
 public:
  explicit HoldingSink(std::size_t keep) : keep_(keep) {}

  std::vector<Bytes> shown;
  std::set<qint64> images;
  std::deque<std::pair<QImage, Bytes>> held;

  void show_frame(const QImage& frame) override {
    shown.emplace_back(frame.constBits(), frame.constBits() + kIconBytes);
    images.insert(frame.cacheKey() >> 32);
    if (keep_ == 0) return;
    held.emplace_back(frame, shown.back());
    if (held.size() > keep_) held.pop_front();
  }

 private:
  std::size_t keep_;
};

template <typename Platform>
void compose(Platform& platform) {
  for (int frame = 0; frame < kFrames; ++frame) {
    testing::set_tick(tick_of(frame));
    MessWithIcon(platform);
  }
}

TEST(IconFrames, KeptImagesGiveTheBytesOfFreshOnesAndStayAsTheirHoldersSawThem) {
  testing::start_offscreen_qt();
  FreshFrames fresh;
  compose(fresh);
  ASSERT_EQ(fresh.frames.size(), std::size_t{kFrames});

  struct Case {
    std::size_t keep;       // frames the output holds
    std::size_t most_made;  // images the frames may take in all; 0: no bound
  };
  for (const Case c : {Case{0, 3}, Case{1, 3}, Case{2, 3}, Case{5, 0}}) {
    SCOPED_TRACE(::testing::Message() << "holding " << c.keep);
    HoldingSink output(c.keep);
    platform::QtIconPlatform frames;
    frames.add_sink(output);
    compose(frames);
    ASSERT_EQ(output.shown.size(), std::size_t{kFrames});
    for (int frame = 0; frame < kFrames; ++frame) {
      EXPECT_EQ(output.shown[frame], fresh.frames[frame]) << "frame " << frame;
    }
    for (const auto& [image, bytes] : output.held) {
      EXPECT_EQ(Bytes(image.constBits(), image.constBits() + kIconBytes), bytes)
          << "a frame changed while an output held it";
    }
    if (c.most_made != 0) {
      EXPECT_LE(output.images.size(), c.most_made) << "frames were not drawn into kept images";
    }
  }
}

}  // namespace
}  // namespace fracticon

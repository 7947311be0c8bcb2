// The tray's rate counted in frames: exactly `rate` of every `frames_per_second` frames, spread
// evenly, the first frame told, and after a pause the first frame again.
#include "platform/tray/icon_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace fracticon {
namespace {

// The frames told of among `frames`, by their numbers from 0.
std::vector<int> told(platform::IconRate& pacer, int rate, int fps, int frames) {
  std::vector<int> numbers;
  for (int frame = 0; frame < frames; ++frame) {
    if (pacer.announce(rate, fps)) numbers.push_back(frame);
  }
  return numbers;
}

TEST(IconRate, TellsExactlyTheRateOfEveryFrameRateEvenlySpread) {
  struct Case {
    int rate, fps;
  };
  for (const Case c : {Case{4, 20}, Case{6, 20}, Case{7, 20}, Case{1, 20}, Case{19, 20},
                       Case{4, 60}, Case{59, 60}, Case{1, 1}, Case{0, 20}, Case{30, 20}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " of " << c.fps);
    platform::IconRate pacer;
    const int seconds = 7;
    const std::vector<int> numbers = told(pacer, c.rate, c.fps, seconds * c.fps);
    const int per_second = c.rate <= 0 || c.rate >= c.fps ? c.fps : c.rate;
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(seconds * per_second));
    EXPECT_EQ(numbers.front(), 0) << "the first frame is not told";
    // Gaps of the two whole numbers of frames around fps / rate, no others.
    const int shortest = c.fps / per_second;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      const int gap = numbers[i] - numbers[i - 1];
      EXPECT_TRUE(gap == shortest || gap == shortest + 1) << "a gap of " << gap << " frames";
    }
  }
}

TEST(IconRate, TellsTheFirstFrameAfterARestartThenKeepsTheRate) {
  platform::IconRate pacer;
  ASSERT_EQ(told(pacer, 4, 20, 3), std::vector<int>{0});
  pacer.restart();
  EXPECT_EQ(told(pacer, 4, 20, 11), (std::vector<int>{0, 5, 10}));
}

}  // namespace
}  // namespace fracticon

/*
 * Checks that TickClock turns a nanosecond source into a signed 32-bit millisecond tick that
 * starts at 55200 and wraps on overflow. The tests that build a clock first set the shared
 * fake_now_ns, which fake_source returns, so time moves only when a test changes it.
 */
#include "renderer/tick_clock.h"

#include <gtest/gtest.h>

#include <climits>

namespace fracticon {
namespace {

std::int64_t fake_now_ns = 0;
std::int64_t fake_source() { return fake_now_ns; }

constexpr std::int64_t kMs = 1'000'000;

TEST(TickClock, FirstReadingIsTheStartTickAndLaterOnesCountMilliseconds) {
  fake_now_ns = 123'456'789'000;  // an arbitrary origin: only differences count
  TickClock clock(fake_source);
  EXPECT_EQ(clock.read(), 55200);
  fake_now_ns += kMs - 1;  // less than a millisecond later: truncated toward zero
  EXPECT_EQ(clock.read(), 55200);
  fake_now_ns += 1;
  EXPECT_EQ(clock.read(), 55201);
  fake_now_ns += 1'499 * kMs;
  EXPECT_EQ(clock.read(), 56700);  // 1.5 s after the first reading
}

TEST(TickClock, ElapsedTimeBeyondInt32WrapsLikeTwosComplement) {
  struct Case {
    std::int64_t elapsed_ms;
    std::int32_t tick;
  };
  // The tick is 55200 plus the elapsed milliseconds, modulo 2^32: 2147428447 ms reaches INT_MAX
  // and one more gives INT_MIN.
  const Case cases[] = {
      {0, 55200},
      {INT_MAX - 55200LL, INT_MAX},
      {INT_MAX - 55200LL + 1, INT_MIN},
      {(1LL << 32) - 55200 - 1, -1},
      {(1LL << 32) - 55200, 0},
      {(1LL << 32), 55200},
      {-55200, 0},
      {-55201, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tick_after(c.elapsed_ms * kMs), c.tick) << c.elapsed_ms;
  }
}

TEST(TickClock, StartAtMakesThePresentReadThatTickForAnyInt32) {
  for (std::int32_t tick : {INT_MIN, -1, 0, 55200, 99809, INT_MAX}) {
    fake_now_ns = 5'000 * kMs;
    TickClock clock(fake_source);
    clock.start_at(tick);
    EXPECT_EQ(clock.read(), tick);
    fake_now_ns += 50 * kMs;
    // Added as unsigned because INT_MAX + 50 would overflow a signed int; here it wraps to
    // -2147483599.
    EXPECT_EQ(clock.read(), static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) + 50u));
  }
}

}  // namespace
}  // namespace fracticon

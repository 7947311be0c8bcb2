/*
 * Turns readings of a nanosecond source into wrapping 32-bit ticks, counted from a reference time
 * that start_at() or, failing that, the first read() fixes.
 */
#include "renderer/tick_clock.h"

namespace fracticon {
namespace {
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
}  // namespace

std::int32_t tick_after(std::int64_t elapsed_ns) {
  const std::int64_t ticks = elapsed_ns / kNanosecondsPerMillisecond + kFirstTick;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks));
}

std::int32_t TickClock::read() {
  const std::int64_t now = source_();
  if (!ref_) ref_ = now;
  return tick_after(now - *ref_);
}

void TickClock::start_at(std::int32_t tick) {
  // Tick 55300 puts the reference 100 ms before now.
  ref_ = source_() - (static_cast<std::int64_t>(tick) - kFirstTick) * kNanosecondsPerMillisecond;
}

}  // namespace fracticon

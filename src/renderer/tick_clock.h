// The animation clock: every time-dependent quantity of the renderer is a function of a tick.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace fracticon {

// The clock's first reading: the tick of the first frame.
inline constexpr std::int32_t kFirstTick = 55200;

// Nanoseconds on a clock that never goes back (only differences matter).
using TimeSource = std::function<std::int64_t()>;

// The tick for a time `elapsed_ns` after the clock's first reading: whole milliseconds (truncated
// toward zero) plus 55200, wrapped into a signed 32-bit integer as two's complement does.
std::int32_t tick_after(std::int64_t elapsed_ns);

// A clock whose first reading fixes its reference time and returns 55200; later readings count
// milliseconds from there.
class TickClock {
 public:
  explicit TickClock(TimeSource source) : source_(std::move(source)) {}

  std::int32_t read();

  // Fixes the reference time so that a reading at the source's present time returns `tick`.
  void start_at(std::int32_t tick);

 private:
  TimeSource source_;
  std::optional<std::int64_t> ref_;
};

}  // namespace fracticon

// The program's one animation clock, read by the composer and by the Julia layer once per frame
// each. Every program that links the renderer defines it.
std::int32_t gettick();

/*
 * Defines gettick() over a nanosecond counter that moves only when a test advances it or by the
 * set step after a reading, so results are repeatable; the state is plain globals without locks.
 */
#include "support/driven_clock.h"

#include "renderer/tick_clock.h"

namespace fracticon::testing {
namespace {
std::int64_t now_ns = 0;
std::int64_t step_ns = 0;
int readings = 0;
TickClock clock([] { return now_ns; });
}  // namespace

void set_tick(std::int32_t tick) { clock.start_at(tick); }
void advance_time_ns(std::int64_t ns) { now_ns += ns; }
void advance_after_each_reading_ns(std::int64_t ns) { step_ns = ns; }
int reading_count() { return readings; }

}  // namespace fracticon::testing

std::int32_t gettick() {
  using namespace fracticon::testing;
  ++readings;
  const std::int32_t tick = clock.read();
  now_ns += step_ns;
  return tick;
}

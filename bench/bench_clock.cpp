#include "bench_clock.h"

#include "renderer/tick_clock.h"

namespace fracticon::bench {
namespace {
std::int32_t current_tick = 55200;  // the first reading of the real clock
}  // namespace

void set_tick(std::int32_t tick) { current_tick = tick; }

}  // namespace fracticon::bench

std::int32_t gettick() { return fracticon::bench::current_tick; }

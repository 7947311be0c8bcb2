// The benchmarks' animation clock: it reads whatever tick the benchmark last set.
#pragma once

#include <cstdint>

namespace fracticon::bench {

void set_tick(std::int32_t tick);

}  // namespace fracticon::bench

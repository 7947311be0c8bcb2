// The renderer's clock for tests: the real tick rule over a time source the test moves by hand.
#pragma once

#include <cstdint>

namespace fracticon::testing {

// Makes the next reading return `tick`; readings stay there until the clock is moved again.
void set_tick(std::int32_t tick);

// Moves the time source forward; later readings grow by whole milliseconds.
void advance_time_ns(std::int64_t ns);

// Makes every reading move the time source forward by `ns` after it is taken (0: stand still).
void advance_after_each_reading_ns(std::int64_t ns);

// How many times gettick() has been called.
int reading_count();

}  // namespace fracticon::testing

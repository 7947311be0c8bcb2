// The program's lines on standard error, each "fracticon: " and one line of text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace fracticon::platform {

// "fracticon: LINE".
void say(std::string_view line);
// "fracticon: warning: LINE".
void warn(std::string_view line);

// A wait as a line says it, in seconds: "10 s", "0.3 s", "1.25 s".
std::string seconds_text(std::chrono::milliseconds wait);

}  // namespace fracticon::platform

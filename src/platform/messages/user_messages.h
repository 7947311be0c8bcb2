// The program's lines on standard error, each "fracticon: " and one line of text.
#pragma once

#include <string_view>

namespace fracticon::platform {

// "fracticon: LINE".
void say(std::string_view line);
// "fracticon: warning: LINE".
void warn(std::string_view line);

}  // namespace fracticon::platform

// Names quoted for one-line messages.
#pragma once

#include <string>
#include <string_view>

namespace fracticon::platform {

// `name` in single quotes, with control characters and bytes that are not UTF-8 shown as escapes.
std::string quote_name(std::string_view name);

}  // namespace fracticon::platform

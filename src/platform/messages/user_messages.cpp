#include "platform/messages/user_messages.h"

#include <cstdio>

namespace fracticon::platform {

void say(std::string_view line) {
  std::fprintf(stderr, "fracticon: %.*s\n", static_cast<int>(line.size()), line.data());
}

void warn(std::string_view line) {
  std::fprintf(stderr, "fracticon: warning: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace fracticon::platform

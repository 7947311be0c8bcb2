/*
 * Prints prefixed lines straight to stderr and builds the text of a wait by integer arithmetic,
 * without floating-point rounding.
 */
#include "platform/messages/user_messages.h"

#include <cstdio>
#include <string>

namespace fracticon::platform {

void say(std::string_view line) {
  // The precision bounds the read, so the view needs no terminating null.
  std::fprintf(stderr, "fracticon: %.*s\n", static_cast<int>(line.size()), line.data());
}

void warn(std::string_view line) {
  std::fprintf(stderr, "fracticon: warning: %.*s\n", static_cast<int>(line.size()), line.data());
}

std::string seconds_text(std::chrono::milliseconds wait) {
  std::string text = std::to_string(wait.count() / 1000);
  if (const long long part = wait.count() % 1000; part != 0) {
    // Adding 1000 keeps leading zeros: 50 gives "1050", then "050", trimmed to "05".
    std::string thousandths = std::to_string(1000 + part).substr(1);
    while (thousandths.back() == '0') thousandths.pop_back();
    text += "." + thousandths;
  }
  return text + " s";
}

}  // namespace fracticon::platform

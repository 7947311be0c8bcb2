/*
 * Renders a name byte by byte as printable ASCII in single quotes, so it cannot break a one-line
 * message.
 */
#include "platform/quoted_name.h"

namespace fracticon::platform {

std::string quote_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "'";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping backslash and quote too keeps the result unambiguous; every byte from 0x80 up is
    // escaped, so é becomes \xc3\xa9.
    if (byte < 0x20 || byte == 0x7f || byte >= 0x80 || c == '\\' || c == '\'') {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace fracticon::platform

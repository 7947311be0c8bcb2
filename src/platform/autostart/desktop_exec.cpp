#include "platform/autostart/desktop_exec.h"

#include <cstddef>

namespace fracticon::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Whether `text` is UTF-8 without controls other than tab and newline (DEL included).
bool writable(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return false;
      ++i;
      continue;
    }
    // The length of the sequence and the least code point it may hold (no overlong forms).
    std::size_t length = 0;
    char32_t point = 0, least = 0;
    if ((byte & 0xe0) == 0xc0) {
      length = 2, point = byte & 0x1f, least = 0x80;
    } else if ((byte & 0xf0) == 0xe0) {
      length = 3, point = byte & 0x0f, least = 0x800;
    } else if ((byte & 0xf8) == 0xf0) {
      length = 4, point = byte & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    // C1 controls are controls too.
    if (point >= 0x80 && point < 0xa0) return false;
    i += length;
  }
  return true;
}

// One argument as the Exec key's own quoting writes it.
std::string quoted_argument(std::string_view argument) {
  std::string out;
  const bool quote = argument.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The string escapes of a desktop entry's values, over the whole value.
std::string escaped_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> desktop_exec_value(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (argument.empty() || !writable(argument)) return std::nullopt;
    if (!line.empty()) line += ' ';
    line += quoted_argument(argument);
  }
  if (line.empty()) return std::nullopt;
  return escaped_value(line);
}

}  // namespace fracticon::platform

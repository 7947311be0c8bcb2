#include "platform/app/qt_message_filter.h"

#include "platform/messages/quoted_name.h"

namespace fracticon::platform {
namespace {

// The fixed words a message starts with, before what Qt filled in: a number, a quoted name, a
// bracketed value (an atom name, a window id, a path in quotes). At most 60 bytes of them.
std::string_view leading_words(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && end < 60) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    if (c < 0x20 || c == 0x7F || (c >= '0' && c <= '9') || c == '\'' || c == '"' || c == '`' ||
        c == '(' || c == '[' || c == '{' || c == '<') {
      break;
    }
    ++end;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<std::string> QtMessageFilter::line(std::string_view category, std::string_view text) {
  const std::string_view words = leading_words(text);
  std::string key = std::string(category) + '\n' + std::string(words);
  const bool known = kinds_.count(key) != 0;
  if (!known && kinds_.size() >= kKinds) key.clear();  // one more kind for all the rest
  Kind& kind = kinds_[key];
  for (const std::string& shown : kind.shown) {
    if (shown == text) return std::nullopt;
  }
  if (kind.shown.size() < kShownOfAKind) {
    kind.shown.emplace_back(text);
    return "Qt: " + quoted_name(text);
  }
  if (kind.suppressed) return std::nullopt;
  kind.suppressed = true;
  if (key.empty()) return "Qt: further messages of other kinds suppressed";
  if (words.empty()) return "Qt: further messages like the last suppressed";
  return "Qt: further messages starting " + quoted_name(words) + " suppressed";
}

}  // namespace fracticon::platform

// What of Qt's own messages reaches standard error, and how. Any X client can make Qt warn (a
// client message with a crafted atom name, say), so Qt's text is shown quoted like a file name
// (quoted_name.h): one line, with no control character reaching the terminal; and a flood of
// messages is cut short.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fracticon::platform {

class QtMessageFilter {
 public:
  // Messages of one kind (one category, the same words up to the first number, quote, bracket or
  // control) shown before the rest of that kind are suppressed.
  static constexpr std::size_t kShownOfAKind = 3;
  // Kinds told apart; messages of any further kind count as one more kind.
  static constexpr std::size_t kKinds = 32;

  // The line (without "fracticon: " and the newline) to write for one message of Qt's: "Qt: " and
  // the quoted text; nothing for a text already shown; for a kind shown kShownOfAKind times, once
  // a line saying that further messages like it are suppressed, then nothing.
  std::optional<std::string> line(std::string_view category, std::string_view text);

 private:
  struct Kind {
    std::vector<std::string> shown;
    bool suppressed = false;
  };
  std::map<std::string, Kind> kinds_;
};

}  // namespace fracticon::platform

// fracticon reports an error or a warning in one line that begins "fracticon: ": the check, with
// the whole text in its failure message.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace fracticon::testing {

// Whether `text` is one line (a single newline, at its end) that begins with `start`.
inline ::testing::AssertionResult is_one_line_starting_with(const std::string& text,
                                                            const std::string& start) {
  const bool starts = text.rfind(start, 0) == 0;
  const auto newlines = std::count(text.begin(), text.end(), '\n');
  if (starts && newlines == 1 && text.back() == '\n') return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (starts ? "" : "does not begin with '" + start + "'; ")
                                       << newlines << " newlines in: '" << text << "'";
}

}  // namespace fracticon::testing

// A "frames done of total" line on stderr, rewritten in place, for recordings that take a while.
#pragma once

#include <chrono>

namespace fracticon::platform {

// Shows nothing unless stderr is a terminal and a second has passed since the start; then redraws
// at most ten times a second.
class ProgressLine {
 public:
  explicit ProgressLine(int total);

  void update(int done);

  // Ends the line (with the final count when `completed`) so whatever follows starts on its own.
  void end(bool completed);

 private:
  void draw(int done);

  int total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_drawn_;
};

}  // namespace fracticon::platform

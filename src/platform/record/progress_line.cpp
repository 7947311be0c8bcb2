/*
 * Keeps a running count on stderr; draw() sets the flag that tells end() there is a line to close,
 * so a run that drew nothing prints nothing.
 */
#include "platform/record/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace fracticon::platform {

ProgressLine::ProgressLine(int total)
    : total_(total),
      enabled_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void ProgressLine::update(int done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // last_drawn_ means nothing before the first draw, so shown_ is tested first.
  if (shown_ && now - last_drawn_ < std::chrono::milliseconds(100)) return;
  last_drawn_ = now;
  draw(done);
}

void ProgressLine::end(bool completed) {
  if (!shown_) return;
  // Bypasses the limits in update(), which may have skipped the last count.
  if (completed) draw(total_);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::draw(int done) {
  // \r returns to the line's start and \033[K clears what a longer earlier line left.
  std::fprintf(stderr, "\rfracticon: recording: %d of %d frames\033[K", done, total_);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace fracticon::platform

// The program's application: reads the command line, decides from it and the machine how this run
// goes, brings up Qt and the chosen way out for the frames (desktop, tray, terminal or recording),
// and runs the event loop with the frame driver. Its header knows no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "renderer/icon_platform.h"
#include "renderer/tick_clock.h"

namespace fracticon::platform {

// What the frame timer is: a live timer, or a recording's frames back to back.
class FrameDriver;
using RepeatingTimer = FrameDriver;

class Application {
 public:
  Application(int argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Set when the program ends before running: --help, --version, a usage error or a set-up failure,
  // the message already written.
  std::optional<int> exit_status() const { return exit_status_; }

  // Where frames go, and the time the animation clock reads: the real monotonic clock, or when
  // recording a virtual one that moves only between two frames.
  IconPlatform& icon_platform();
  TimeSource time_source() const;

  // The tick the clock's first reading must give, where this run fixes it (the recording's start).
  std::optional<std::int32_t> first_tick() const;

  // The interval between frames the user chose (--fps), if any.
  std::optional<double> user_frame_interval() const;

  // Calls `action` every `interval_seconds` on the event loop until the program ends. When
  // recording, calls it once per frame to record as fast as it can, the virtual clock moving on by
  // the interval between calls; after the last frame the recording is completed and run() returns.
  RepeatingTimer* schedule_repeating_timer(double interval_seconds, std::function<void()> action);

  // Runs the event loop; `did_finish_launching` runs once when it is up. Returns the exit status.
  int run(std::function<void()> did_finish_launching);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::optional<int> exit_status_;
};

}  // namespace fracticon::platform

// The program's application: reads the command line, decides from it and the machine how this run
// goes, brings up Qt and the chosen way out for the frames (desktop, tray, terminal or recording),
// and runs the event loop with the frame driver. Its header knows no Qt.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "renderer/icon_platform.h"
#include "renderer/tick_clock.h"

namespace fracticon::platform {

// What fires the frames: a live timer, or a recording's frames back to back (frame_drivers.h).
class FrameDriver;

class Application {
 public:
  // How start-up went: the application, whole and ready to run, or none and the status the
  // program ends with at once (--help, --version, a usage error or a set-up failure), its message
  // already written.
  struct Start;
  static Start start(int argc, char** argv);

  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Where frames go.
  IconPlatform& icon_platform();

  // The animation clock, on the real monotonic clock or, when recording, on a virtual one that
  // moves only between two frames; its first reading gives the tick this run starts at.
  TickClock animation_clock() const;

  // The interval between frames the user chose (--fps), if any.
  std::optional<double> user_frame_interval() const;

  // Calls `action` every `interval_seconds` on the event loop until the program ends. When
  // recording, calls it once per frame to record as fast as it can, the virtual clock moving on by
  // the interval between calls; after the last frame the recording is completed and run() returns.
  void schedule_repeating_timer(double interval_seconds, std::function<void()> action);

  // Runs the event loop; `did_finish_launching` runs once when it is up. Returns the exit status.
  int run(std::function<void()> did_finish_launching);

 private:
  struct State;
  explicit Application(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

struct Application::Start {
  std::unique_ptr<Application> application;  // null when the program ends at once
  int exit_status = 0;                       // then, the status it ends with
};

}  // namespace fracticon::platform

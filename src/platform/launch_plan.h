// Start-up decided before anything starts: from the command line and the facts of the machine
// this run meets, which way out the frames take, on which Qt platform, or which message to end
// with. A pure function, so every combination is tested without a display or a terminal.
#pragma once

#include <optional>
#include <string>

#include "platform/command_line.h"

namespace fracticon::platform {

// One of the standard descriptors as the program found it.
struct StreamFacts {
  bool open = true;
  bool terminal = false;
};

// Everything of the environment that start-up decides on.
struct LaunchFacts {
  std::string display;              // DISPLAY
  std::string wayland_display;      // WAYLAND_DISPLAY
  std::string qt_platform;          // QT_QPA_PLATFORM
  std::optional<std::string> term;  // TERM, when set
  bool utf8_locale = true;          // whether the locale's character set is UTF-8
  StreamFacts out;                  // file descriptor 1, where a terminal view draws
};

struct LaunchPlan {
  // Where the frames go; kTray also stands for the desktop started from the tray.
  using Sink = LaunchOptions::Output;
  Sink sink = Sink::kDesktop;

  // The Qt platform plugin to start with (QT_QPA_PLATFORM), or empty to leave Qt's choice.
  std::string qt_platform;

  // Desktop: offer the tray icon too, where a tray runs. Tray: wait (briefly) for a tray to
  // take the icon, and end with kNoTrayMessage if none does.
  bool tray_icon = false;
  bool wait_for_tray = false;

  // Terminal: draw with UTF-8 half blocks (two pixels a cell) or with coloured spaces.
  bool half_blocks = true;

  // Recording: a reader that goes away or a file over the size limit becomes a write error with a
  // message instead of a signal that ends the program before it can clean up.
  bool ignore_pipe_signals = false;

  // The run ends before it starts: this line on stderr and this status.
  std::optional<std::string> message;
  int exit_status = 0;
};

// How long --tray waits for a tray to take the icon, and the message with which a run that waited
// in vain ends, with status 1.
inline constexpr int kTrayWaitMs = 2000;
extern const char kNoTrayMessage[];

LaunchPlan plan_launch(const LaunchOptions& options, const LaunchFacts& facts);

}  // namespace fracticon::platform

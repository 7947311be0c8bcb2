#include "platform/launch_plan.h"

#include <string_view>

namespace fracticon::platform {
namespace {

using Sink = LaunchPlan::Sink;

constexpr char kNeedsX11[] =
    "the live window icon needs X11 (XWayland): this Qt cannot set a window's icon on Wayland; use "
    "--tray for the icon in the system tray, --terminal to show it here, or --record PATH to write "
    "it to a file";

LaunchPlan end_with(std::string message, int status) {
  LaunchPlan plan;
  plan.message = std::move(message);
  plan.exit_status = status;
  return plan;
}

}  // namespace

const char kNoTrayMessage[] =
    "no system tray took the icon within 2 s (neither a StatusNotifierItem watcher on the session "
    "bus nor an X11 tray); run without --tray to see the icon in a window";

LaunchPlan plan_launch(const LaunchOptions& options, const LaunchFacts& facts) {
  const bool has_x11 = !facts.display.empty();
  const bool has_wayland = !facts.wayland_display.empty();

  // 1. The way out: the one asked for, else the desktop if there is one, else this terminal.
  LaunchPlan plan;
  if (options.output_given) {
    plan.sink = options.output;
  } else if (has_x11 || has_wayland) {
    plan.sink = Sink::kDesktop;
  } else if (facts.out.terminal) {
    plan.sink = Sink::kTerminal;
  } else {
    return end_with(
        "no display (neither DISPLAY nor WAYLAND_DISPLAY is set) and standard output is not a "
        "terminal; use --record PATH to write the animation to a file (see --help)",
        1);
  }

  // 2. What that way out needs from the machine, and the Qt platform it runs on.
  switch (plan.sink) {
    case Sink::kDesktop:
      // The window icon can only be replaced through X11 (XWayland under a Wayland desktop).
      if (facts.qt_platform.empty()) {
        if (!has_x11) return end_with(kNeedsX11, 1);
        plan.qt_platform = "xcb";
      } else if (facts.qt_platform.starts_with("wayland")) {
        return end_with(kNeedsX11, 1);
      }
      plan.tray_icon = options.tray_icon;
      break;
    case Sink::kTray:
      // The tray icon is D-Bus only, so it needs no display; the preview window opens on
      // whichever display there is (none: the tray icon alone).
      if (facts.qt_platform.empty()) {
        plan.qt_platform = has_x11 ? "xcb" : has_wayland ? "wayland" : "offscreen";
      }
      plan.tray_icon = true;
      plan.wait_for_tray = true;
      break;
    case Sink::kTerminal:
      if (!facts.out.terminal) {
        return end_with("--terminal needs a terminal on standard output", 1);
      }
      if (!facts.term || facts.term->empty() || *facts.term == "dumb") {
        return end_with(std::string("the terminal view needs a terminal that shows colours and "
                                    "moves the cursor, and TERM is ") +
                            (facts.term && !facts.term->empty() ? "'dumb'" : "not set") +
                            "; use --record PATH to write the animation to a file",
                        1);
      }
      plan.half_blocks = facts.utf8_locale;
      plan.qt_platform = "offscreen";  // fonts, but no display needed
      break;
    case Sink::kRecord:
      if (options.record.target.kind == RecordTarget::Kind::kRawStdout) {
        if (!facts.out.open) return end_with("cannot record to '-': standard output is closed", 1);
        if (facts.out.terminal) {
          return end_with(
              "not writing raw frames to a terminal: redirect standard output or give --record a "
              "file name",
              2);
        }
      }
      plan.ignore_pipe_signals = true;
      plan.qt_platform = "offscreen";
      break;
  }
  return plan;
}

}  // namespace fracticon::platform

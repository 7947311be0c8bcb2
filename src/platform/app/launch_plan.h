// Start-up decided before anything starts: from the command line and the facts of the machine
// this run meets, which way out the frames take, on which Qt platform, or which message to end
// with. A pure function, so every combination is tested without a display or a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app/command_line.h"
#include "platform/app/test_waits.h"
#include "platform/app/wayland_display_probe.h"

namespace fracticon::platform {

// One of the standard descriptors as the program found it.
struct StreamFacts {
  bool open = true;
  bool terminal = false;
};

// Everything of the environment that start-up decides on.
struct LaunchFacts {
  std::string display;                         // DISPLAY
  std::string wayland_display;                 // WAYLAND_DISPLAY
  std::string qt_platform;                     // QT_QPA_PLATFORM
  std::optional<std::string> term;             // TERM, when set
  std::optional<std::string> qt_scale_factor;  // QT_SCALE_FACTOR, when set
  std::string current_desktop;                 // XDG_CURRENT_DESKTOP: desktop names, ':' between
  std::string kde_session_version;             // KDE_SESSION_VERSION: a Plasma session's major
  bool utf8_locale = true;                     // whether the locale's character set is UTF-8
  bool locale_found = true;                    // whether the locale the environment names exists
  bool fontconfig_language = false;            // whether FC_LANG is set
  std::optional<std::string> test_waits;       // FRACTICON_TEST_WAITS, when set (test_waits.h)
  StreamFacts out;                             // file descriptor 1, where a terminal view draws
  // The limit on open files (after any raise, descriptor_limit.h) and the descriptor numbers
  // below it that are free, counted up to kDescriptorsNeeded.
  unsigned long long descriptor_limit = 1024;
  int free_descriptors = 1024;
};

// The window icon's pace where a KDE Plasma 5 session's task manager draws it: each new icon is
// cross-faded in over about 190 ms, so icons that come faster restart the fade from an old frame,
// and old frames flash back. Every kPlasma5IconEvery-th frame (at the default 20 frames a second,
// 4 icons a second) lets each fade end; measured on Plasma 5.27 (docs/desktops.md).
inline constexpr int kPlasma5IconEvery = 5;

// The descriptors a run may need at once beyond those open at start, with room to spare: the
// most any way out was seen to use is 11 (the desktop with its tray icon), a recording 6.
inline constexpr int kDescriptorsNeeded = 32;

struct LaunchPlan {
  // Where the frames go; kTray also stands for the desktop started from the tray.
  LaunchOptions::Output output = LaunchOptions::Output::kDesktop;

  // The interval between frames the user chose (--fps), if any, in seconds.
  std::optional<double> frame_interval;
  // The window icon is replaced at every this many frames, counted from the first; the preview's
  // picture takes every frame. More than 1 only where the task manager cross-fades each change
  // and the user chose no rate (kPlasma5IconEvery).
  int window_icon_every = 1;
  // The tick the animation clock's first reading gives, where this run fixes it (a recording's
  // start); else the clock's own first tick.
  std::optional<std::int32_t> first_tick;

  // The Qt platform plugin to start with (QT_QPA_PLATFORM), or empty to leave Qt's choice.
  std::string qt_platform;

  // The X display must answer within a bound before Qt connects to it (x11_display_probe.h).
  bool check_x_display = false;
  // The session bus must answer within a bound before Qt's own users of it connect
  // (session_bus_probe.h): Qt on a platform with windows connects as it starts.
  bool check_session_bus = false;

  // The window icon goes to a Wayland compositor: before Qt connects, the compositor is asked
  // whether it takes toplevel icons (wayland_display_probe.h), and wayland_icon_problem() says
  // whether the run ends on its answer. Only the compositor can tell.
  bool ask_compositor_for_icons = false;

  // Qt starts with XDG_RUNTIME_DIR naming a private folder of its own, removed once Qt is up:
  // this way out needs no runtime folder, and Qt would check the one the environment names (and
  // complain about it, or create it).
  bool private_runtime_folder = false;

  // FC_LANG to set before fontconfig starts, or empty: the language of the locale the program
  // runs in, where the environment names one that does not exist (fontconfig would complain).
  std::string fontconfig_language;

  // Desktop: offer the tray icon too, where a tray runs. Tray: wait (briefly) for a tray to
  // take the icon, and end with a message if none does.
  bool tray_icon = false;
  bool wait_for_tray = false;
  // The tray icon's own frames a second the user chose (--tray-fps), else each tray host's.
  std::optional<int> tray_fps;

  // Desktop, in GNOME: say once at start where GNOME Shell 45 or later runs without fracticon's
  // extension enabled (it would show a generic icon instead of the frame).
  bool tell_if_shell_extension_off = false;

  // Terminal: draw with UTF-8 half blocks (two pixels a cell) or with coloured spaces.
  bool half_blocks = true;

  // Recording: a reader that goes away or a file over the size limit becomes a write error instead
  // of a signal that ends the program before it can clean up. A file's error is reported; a
  // reader of standard output that went away ends the run quietly, by SIGPIPE once all is
  // cleaned up (Application::run), unless the signal was ignored at start.
  bool ignore_pipe_signals = false;

  // How long the probes and the tray wait: their defaults, or what FRACTICON_TEST_WAITS says.
  Waits waits = default_waits();

  // The run ends before it starts: this line on stderr and this status.
  std::optional<std::string> message;
  int exit_status = 0;
};

LaunchPlan plan_launch(const LaunchOptions& options, const LaunchFacts& facts);

// Why the desktop way out cannot run on Qt's platform `platform`: it shows no window icon there.
std::string no_window_icon_on(std::string_view platform);

// The line to end with when the Wayland compositor's answer leaves the window icon no way to the
// desktop, else nothing; `display` is WAYLAND_DISPLAY (empty: unset), `wait` how long it was given.
std::optional<std::string> wayland_icon_problem(
    WaylandAnswer answer, std::string_view display,
    std::chrono::milliseconds wait = kWaylandAnswerWait);

}  // namespace fracticon::platform

// The program's longest waits: for a display, a compositor or the session bus to answer, for a
// tray to take the icon, and the tray icon's pause after a host comes. A run waits each one's
// default; the test suite shortens them through one environment variable, for testing only
// (docs/running.md), so that its runs need not sit through a wait meant for a slow machine.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tray/tray.h"

namespace fracticon::platform {

inline constexpr char kTestWaitsVariable[] = "FRACTICON_TEST_WAITS";

struct Waits {
  std::chrono::milliseconds display;      // the X display's answer (x11_display_probe.h)
  std::chrono::milliseconds compositor;   // the Wayland compositor's (wayland_display_probe.h)
  std::chrono::milliseconds session_bus;  // the session bus's (session_bus_probe.h)
  TrayWaits tray;                         // for a tray, and the pause after a host (tray.h)
};

// Each one's default.
Waits default_waits();

// Sets in `waits` what `text` says, "key=duration,key=duration,...": a whole number of
// milliseconds or seconds ("300ms", "2s") for each of display, compositor, session-bus, tray,
// tray-return, host-quiet and host-quiet-once-in (see docs/running.md). An empty text changes
// nothing. Returns what is wrong with it instead, for a line, leaving `waits` as it was: an
// unknown key, a value that is not such a duration or is 0 or over an hour, or a pause after a
// host that does not leave the icon a frame or does not fit in its once-in period.
std::optional<std::string> read_test_waits(std::string_view text, Waits& waits);

}  // namespace fracticon::platform

// What the Wayland compositor says, asked before Qt connects to it, of the one thing the desktop
// way out needs there: whether it takes toplevel icons (xdg-toplevel-icon-v1). That can only be
// known by asking; Qt would also wait for the compositor's first answers for as long as they take.
#pragma once

#include <chrono>

namespace fracticon::platform {

// What the compositor answered.
enum class WaylandAnswer {
  kTakesIcons,    // it offers toplevel icons (the global xdg_toplevel_icon_manager_v1)
  kNoIcons,       // it answered, without them
  kNoConnection,  // it cannot be reached, or it refused or dropped the connection
  kSilent,        // it did not answer in time
};

// How long the compositor may take to answer a new connection's first round trip. A working one
// answers within milliseconds.
inline constexpr std::chrono::seconds kWaylandAnswerWait{10};

// Connects to the compositor that WAYLAND_DISPLAY names (wayland-0 where it is unset, as for Qt)
// on a thread of its own, reads the globals it offers, and disconnects; waits at most `wait` for
// that. A connection that never completes is left to its thread: the program is about to end.
WaylandAnswer ask_wayland_compositor(std::chrono::milliseconds wait);

}  // namespace fracticon::platform

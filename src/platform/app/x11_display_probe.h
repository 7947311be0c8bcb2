// Whether the X display answers, asked before Qt connects to it. Qt (through Xlib) waits for the
// server's first reply for as long as it takes, so an X server that is stopped or hung, or a socket
// that accepts and never answers, would hold start-up for ever.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace fracticon::platform {

// How long a display may take to answer a new connection. A working server answers within
// milliseconds, even over a slow network.
inline constexpr std::chrono::seconds kXDisplayAnswerWait{10};

// Connects to the X display that DISPLAY names (`display` is its value, for the message) on a
// thread of its own and waits at most `wait` for the connection to be set up, then closes it.
// Returns nothing when the display answered, else the one line to end with: it cannot be reached
// (or refused us), or it did not answer in time. A connection that never completes is left to its
// thread; the program is about to end.
std::optional<std::string> x_display_problem(const std::string& display,
                                             std::chrono::milliseconds wait);

}  // namespace fracticon::platform

// Whether the user's session bus answers, asked before Qt's own users of it connect. Qt's
// accessibility bridge connects to the session bus on the main thread as the event loop starts and
// waits for the bus's answer for as long as it takes, so a bus that accepts and never answers (a
// stopped or wedged daemon) would hold up every frame.
#pragma once

#include <chrono>
#include <string>

namespace fracticon::platform {

// How long the session bus may take to answer a new connection. A working bus answers within
// milliseconds, even a busy one.
inline constexpr std::chrono::seconds kSessionBusAnswerWait{1};

// Connects to the bus at `address` on a thread of its own and waits at most `wait` for it to
// authenticate the connection, then closes it. True when it did, or when it refused the
// connection (Qt's users then fail at once as well); false when it said nothing in time. A
// connection that never completes is left to its thread.
bool session_bus_answers(const std::string& address, std::chrono::milliseconds wait);

// Keeps Qt's own users of the session bus off a bus that does not answer within
// kSessionBusAnswerWait: they are given an address that fails at once, as on a machine without a
// bus, and so go without it (no accessibility bridge) instead of waiting for ever. Our own
// connections have read the address already and keep it. Call once the tray icon is made and
// before the event loop runs; on Qt's platforms without windows (no bridge) nothing is asked.
void keep_qt_off_a_silent_session_bus();

}  // namespace fracticon::platform

// Whether the user's session bus answers, asked before Qt's own users of it connect. Qt connects
// to the session bus on the main thread and waits for the bus's answer for as long as it takes:
// its platform services (Qt 6.8) as the application object is made, its accessibility bridge as
// the event loop starts. So a bus that accepts and never answers (a stopped or wedged daemon)
// would hold up the start, and then every frame.
#pragma once

#include <chrono>
#include <string>

namespace fracticon::platform {

// How long the session bus may take to answer a new connection. A working bus answers within
// milliseconds, even a busy one.
inline constexpr std::chrono::seconds kSessionBusAnswerWait{1};

// Connects to the bus at `address` and waits at most `wait` for it to authenticate the connection
// and answer its Hello, then closes it. True when it did, or when it refused the connection (Qt's
// users then fail at once as well); false when it said nothing in time.
bool session_bus_answers(const std::string& address, std::chrono::milliseconds wait);

// Whether the user's session bus is there and does not answer within `wait`.
bool session_bus_is_silent(std::chrono::milliseconds wait = kSessionBusAnswerWait);

// Keeps Qt's own users of the session bus off a bus that does not answer: they are given an
// address that fails at once, as on a machine without a bus, and so go without it (no portal, no
// accessibility bridge) instead of waiting for ever. While an object of this class lives, for Qt
// starting; the user's address comes back with its end, for the tray icon's own connection, which
// waits for no answer.
class QtOffTheSessionBus {
 public:
  QtOffTheSessionBus();
  ~QtOffTheSessionBus();
  QtOffTheSessionBus(const QtOffTheSessionBus&) = delete;
  QtOffTheSessionBus& operator=(const QtOffTheSessionBus&) = delete;

  // For the rest of the run, from now on (once the tray icon has read the address, before the
  // event loop runs).
  static void from_now_on();

 private:
  std::string address_;
};

}  // namespace fracticon::platform

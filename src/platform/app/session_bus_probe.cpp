#include "platform/app/session_bus_probe.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/bus/session_bus.h"

namespace fracticon::platform {
namespace {

// An address that fails at once, with no side effect: a socket path under a file.
constexpr char kNoBus[] = "unix:path=/dev/null/no-session-bus";

}  // namespace

// Drives a new connection's authentication and Hello, for at most `wait`. sd-bus connects without
// blocking (a bus whose queue of connections is full refuses at once) and sd_bus_wait waits at most
// what is left: no thread is needed to bound the wait.
bool session_bus_answers(const std::string& address, std::chrono::milliseconds wait) {
  sd_bus* bus = nullptr;
  // Refused at once (or out of memory): no reason to keep Qt off the bus.
  int r = SessionBus::start_client(address, &bus);
  if (r < 0) return true;
  const auto end = std::chrono::steady_clock::now() + wait;
  // Refused at once, or lost on the way: nothing to wait for either way.
  while (r >= 0 && sd_bus_is_open(bus) > 0 && sd_bus_is_ready(bus) <= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    r = sd_bus_process(bus, nullptr);
    if (r == 0) r = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    if (r == -EINTR) r = 0;  // a signal's handler ran: go on waiting
  }
  const bool answered = r < 0 || sd_bus_is_open(bus) <= 0 || sd_bus_is_ready(bus) > 0;
  sd_bus_close_unref(bus);
  return answered;
}

bool session_bus_is_silent(std::chrono::milliseconds wait) {
  const std::string address = SessionBus::user_address();
  return !address.empty() && !session_bus_answers(address, wait);
}

// Qt's D-Bus module reads the address each time Qt first asks for the session bus.
QtOffTheSessionBus::QtOffTheSessionBus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address_ = address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
}

QtOffTheSessionBus::~QtOffTheSessionBus() {
  if (address_.empty()) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
}

void QtOffTheSessionBus::from_now_on() { ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1); }

}  // namespace fracticon::platform

#include "platform/app/session_bus_probe.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>

#include "platform/app/answer_within.h"
#include "platform/tray/session_bus.h"

namespace fracticon::platform {
namespace {

// An address libdbus gives up on at once, with no side effect: a socket path under a file.
constexpr char kNoBus[] = "unix:path=/dev/null/no-session-bus";

// Drives a new connection's authentication, for at most `wait`; true when the bus answered it.
bool authenticates(const std::string& address, std::chrono::milliseconds wait) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (connection == nullptr) return true;  // refused at once: nothing to wait for
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (dbus_connection_get_is_connected(connection) &&
         !dbus_connection_get_is_authenticated(connection)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    dbus_connection_read_write(connection, static_cast<int>(std::max<long long>(left.count(), 1)));
  }
  const bool answered = dbus_connection_get_is_authenticated(connection) ||
                        !dbus_connection_get_is_connected(connection);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return answered;
}

}  // namespace

bool session_bus_answers(const std::string& address, std::chrono::milliseconds wait) {
  // The asking thread and the tray's own connection each use libdbus.
  if (!dbus_threads_init_default()) return true;
  // A little past `wait`: the thread's own deadline decides, this one only covers a connect()
  // that never returns (a bus whose queue of connections is full). Without a thread to spare Qt
  // connects without the check.
  return answer_within<bool>(
             wait + std::chrono::milliseconds(100),
             [address, wait] { return authenticates(address, wait); }, true)
      .value_or(false);
}

bool session_bus_is_silent(std::chrono::milliseconds wait) {
  const std::string address = SessionBus::user_address();
  return !address.empty() && !session_bus_answers(address, wait);
}

// libdbus reads the address each time Qt first asks for the session bus.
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

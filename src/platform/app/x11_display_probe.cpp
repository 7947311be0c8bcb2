/*
 * Tries a connection on a detached thread while the caller waits with a deadline, since
 * xcb_connect takes no time limit of its own. The two share ownership of the Probe, so a thread
 * that answers after the caller has returned still writes to live memory.
 */
#include "platform/app/x11_display_probe.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace fracticon::platform {
namespace {

struct Probe {
  std::mutex lock;
  std::condition_variable done;
  bool answered = false;
  bool connected = false;
};

}  // namespace

std::optional<std::string> x_display_problem(const std::string& display,
                                             std::chrono::milliseconds wait) {
  auto probe = std::make_shared<Probe>();
  std::thread asker;
  try {
    asker = std::thread([probe] {
      // A null name makes xcb read DISPLAY itself. Failure still yields a connection object, so
      // the error check decides and the disconnect runs either way.
      xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
      const bool connected = xcb_connection_has_error(connection) == 0;
      xcb_disconnect(connection);
      const std::lock_guard<std::mutex> held(probe->lock);
      probe->answered = true;
      probe->connected = connected;
      probe->done.notify_one();
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to spare: Qt connects without the check
  }
  asker.detach();

  std::unique_lock<std::mutex> held(probe->lock);
  // The predicate also catches an answer given before the wait began. The message drops fractions:
  // a wait of 1500 ms reads "1 s".
  if (!probe->done.wait_for(held, wait, [&probe] { return probe->answered; })) {
    return "the X display \"" + display + "\" does not answer: no reply within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
           " s (is its X server stopped or hung?)";
  }
  if (!probe->connected) return "cannot connect to the X display \"" + display + "\"";
  return std::nullopt;
}

}  // namespace fracticon::platform

/*
 * Tries a throwaway connection to the X display under a time limit and turns the outcome into an
 * error line, or into nothing when the display answered.
 */
#include "platform/app/x11_display_probe.h"

#include <xcb/xcb.h>

#include "platform/app/answer_within.h"
#include "platform/messages/user_messages.h"

namespace fracticon::platform {

std::optional<std::string> x_display_problem(const std::string& display,
                                             std::chrono::milliseconds wait) {
  // Without a thread to spare Qt connects without the check.
  const std::optional<bool> connected = answer_within<bool>(
      wait,
      [] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        // xcb_connect returns a connection object even on failure, so the error is asked for
        // separately and the object is released either way.
        const bool made = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        return made;
      },
      true);
  // Empty means that time ran out; a value of false means that the attempt finished and failed.
  if (!connected) {
    return "the X display \"" + display + "\" does not answer: no reply within " +
           seconds_text(wait) + " (is its X server stopped or hung?)";
  }
  if (!*connected) return "cannot connect to the X display \"" + display + "\"";
  return std::nullopt;
}

}  // namespace fracticon::platform

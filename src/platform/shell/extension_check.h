// Whether GNOME Shell 45 or later runs without fracticon's extension enabled: then the dash and
// Alt-Tab show a generic icon for fracticon, and the user is told once, in one line, how to enable
// the extension. Asked on the session bus without waiting for anything: the shell's version
// (org.gnome.Shell's ShellVersion), then the extension's state (GetExtensionInfo).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bus/session_bus.h"

namespace fracticon::platform {

// The line for a shell of `shell_version` ("48.7") where the extension is in `state` (GNOME
// Shell's number for it: 1 enabled; nothing when the shell does not know the extension), or
// nothing when no line is needed (an older shell, which shows the window's own icon, or the
// extension enabled).
std::optional<std::string> extension_off_line(std::string_view shell_version,
                                              std::optional<double> state);

class ExtensionCheck {
 public:
  // `subscribed()` tells whether the extension subscribed already (then it is enabled, whatever
  // the shell said).
  ExtensionCheck(SessionBus& bus, std::function<bool()> subscribed);

  // The connection is up: asks, the first time only.
  void connected();

 private:
  void ask_extension(const std::string& version);

  SessionBus& bus_;
  std::function<bool()> subscribed_;
  bool asked_ = false;
};

}  // namespace fracticon::platform

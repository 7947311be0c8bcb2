// Turns SIGINT, SIGTERM and SIGHUP into a call on Qt's event loop, so the program can quit cleanly.
#pragma once

#include <functional>

namespace fracticon::platform {

// Installs the handlers; `on_signal` runs on the event loop's thread after a signal arrives.
// Needs a running Qt application object; returns false when the handlers could not be set up.
bool quit_on_termination_signals(std::function<void()> on_signal);

}  // namespace fracticon::platform

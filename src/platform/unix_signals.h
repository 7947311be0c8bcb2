// The process's signal handling, installed first thing at start-up, before anything can create a
// file or change the terminal.
//
// SIGINT, SIGTERM and SIGHUP ask the program to quit: each arrival is kept until the event loop
// runs and then handed to it, so the program ends through its normal path (files removed, terminal
// put back). Every other signal that would end the process first runs the emergency clean-ups,
// then ends the process with that signal's own default action (a core dump where the signal makes
// one). A signal that was ignored when the program started stays ignored.
#pragma once

#include <functional>

namespace fracticon::platform {

// Installs the handlers. Returns false when the quit signals cannot be caught (then they keep
// their default action).
bool install_signal_handlers();

// Once the Qt application object exists: `on_quit` runs on the event loop's thread for every quit
// signal, including one that came before this call.
void deliver_quit_signals(std::function<void()> on_quit);

// A clean-up that the handler of a terminating signal runs before the process ends. It runs inside
// a signal handler, so it may only make async-signal-safe calls (write, unlink, tcsetattr, ...).
using EmergencyCleanup = void (*)();

// Adds `cleanup` (once; adding it again does nothing). Clean-ups run in reverse order of adding.
void add_emergency_cleanup(EmergencyCleanup cleanup);

}  // namespace fracticon::platform

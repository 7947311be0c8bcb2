// The process's signal handling, installed first thing at start-up, before anything can create a
// file or change the terminal.
//
// SIGINT, SIGTERM and SIGHUP ask the program to quit. Once the event loop runs, each is handed to
// it, so the program ends through its normal path (files removed, terminal put back); before that
// (a library waiting for an X server that does not answer, say) one ends the process at once,
// after the emergency clean-ups, with the status start-up set for it. Every other signal that would
// end the process first runs the emergency clean-ups, then ends the process with that signal's own
// default action (a core dump where the signal makes one). A signal that was ignored when the
// program started stays ignored.
#pragma once

#include <functional>
#include <string_view>

namespace fracticon::platform {

// Installs the handlers. Returns false when the quit signals cannot be caught (then they keep
// their default action).
bool install_signal_handlers();

// How a quit signal ends the process until the event loop runs: `line` (when not empty) on standard
// error as "fracticon: LINE", and `status`. Until this is called: no line, status 0.
void set_quit_before_event_loop(int status, std::string_view line);

// For a run whose writes may meet a reader that went away or the limit on file size (a recording):
// from now on SIGPIPE and SIGXFSZ are ignored, so that such a write fails with an error the run
// cleans up after, instead of a signal ending the process at once: a file over the limit is
// reported, and a raw stream whose reader went ends the run by SIGPIPE once it is cleaned up.
void ignore_write_signals();

// Once the Qt application object exists: from the moment the event loop runs, `on_quit` runs on
// its thread for every quit signal.
void deliver_quit_signals(std::function<void()> on_quit);

// Takes `signal_number`'s default action now, as if the signal had come to a process without a
// handler for it, whether or not it is blocked here (as it is in its own handler): the process ends
// by it, or stops (SIGTSTP) and goes on here once continued, with the signal's action and this
// thread's mask as they were. Async-signal-safe.
void take_default_action(int signal_number);

// Runs the emergency clean-ups and ends the process with `status` at once, for a failure that
// leaves no way back to the normal path.
[[noreturn]] void end_process_now(int status);

// A clean-up that the handler of a terminating signal runs before the process ends. It runs inside
// a signal handler, so it may only make async-signal-safe calls (write, unlink, tcsetattr, ...).
using EmergencyCleanup = void (*)();

// Adds `cleanup` (once; adding it again does nothing). Clean-ups run in reverse order of adding.
void add_emergency_cleanup(EmergencyCleanup cleanup);

}  // namespace fracticon::platform

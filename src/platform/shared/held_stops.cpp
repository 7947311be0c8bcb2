#include "platform/shared/held_stops.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace fracticon::platform {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

std::atomic<bool> installed{false};
std::atomic<bool> in_section{false};
std::atomic<int> deferred_stop{0};  // a stop that came to the main thread inside a section
std::atomic<long> main_thread{0};   // its kernel thread id

long this_thread() { return ::syscall(SYS_gettid); }

// Stops the process as the signal's default action does, then, once continued, handles the signal
// again. The signal is blocked while its handler runs, so it is raised pending and let through.
void stop_now(int signal_number) {
  struct sigaction ours {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, &ours);
  ::raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);  // delivered: the process stops here
  ::pthread_sigmask(SIG_BLOCK, &just_this, nullptr);    // continued
  ::sigaction(signal_number, &ours, nullptr);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  if (in_section.load()) {
    if (this_thread() == main_thread.load()) {
      // The section itself was interrupted: it stops the process when it ends.
      deferred_stop.store(signal_number);
      errno = saved_errno;
      return;
    }
    // Another thread took the signal: the main thread leaves its section within microseconds.
    const timespec pause{0, 100'000};
    while (in_section.load()) ::nanosleep(&pause, nullptr);
  }
  stop_now(signal_number);
  errno = saved_errno;
}

}  // namespace

void hold_stops_in_sections() {
  if (installed.exchange(true)) return;
  main_thread.store(this_thread());
  for (const int signal_number : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
}

HeldStops::HeldStops() { in_section.store(true); }

HeldStops::~HeldStops() {
  in_section.store(false);
  if (const int signal_number = deferred_stop.exchange(0); signal_number != 0) {
    ::raise(signal_number);  // handled on this thread, now outside the section: stops here
  }
}

}  // namespace fracticon::platform

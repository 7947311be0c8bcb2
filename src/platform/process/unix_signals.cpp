#include "platform/process/unix_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace fracticon::platform {
namespace {

// Written by the quit handler, read on the event loop: [0] is written, [1] is read.
int quit_channel[2] = {-1, -1};

constexpr std::size_t kMaxCleanups = 8;
std::array<std::atomic<EmergencyCleanup>, kMaxCleanups> cleanups{};
std::atomic<std::size_t> cleanup_count{0};

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals a write can bring: its reader went away, or the file met the limit on file size.
// They end the process as the others below do, unless the run ignores them
// (ignore_write_signals).
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

// Every other signal whose default action ends the process and that a handler can catch.
constexpr int kOtherTerminatingSignals[] = {
    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGSTKFLT, SIGIO,   SIGPWR};

// How a quit signal before the event loop ends the process. Written whole before it is published,
// so the handler never reads one half written.
struct QuitBeforeLoop {
  int status = 0;
  std::size_t length = 0;
  char line[512] = {};
};
std::array<QuitBeforeLoop, 2> quits_before_loop;
std::atomic<const QuitBeforeLoop*> quit_before_loop{nullptr};
std::atomic<bool> event_loop_runs{false};

void run_cleanups();

void on_quit_signal(int signal_number) {
  if (!event_loop_runs.load()) {
    const QuitBeforeLoop* quit = quit_before_loop.load(std::memory_order_acquire);
    run_cleanups();
    if (quit != nullptr && quit->length > 0) {
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, quit->line, quit->length);
    }
    ::_exit(quit != nullptr ? quit->status : 0);
  }
  const int saved_errno = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(quit_channel[0], &byte, 1);
  errno = saved_errno;
}

void run_cleanups() {
  for (std::size_t i = cleanup_count.load(); i-- > 0;) {
    if (const EmergencyCleanup cleanup = cleanups[i].load()) cleanup();
  }
}

void on_terminating_signal(int signal_number) {
  run_cleanups();
  // With the default action back, the signal (blocked while this handler runs) ends the process as
  // soon as the handler returns; a fault that recurs on return does the same.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
}

bool catch_signal(int signal_number, void (*handler)(int)) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return false;
  const bool has_handler = (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL;
  if (has_handler) {
    // Ignored since before the program started (nohup), or taken by a runtime that was here first
    // (a sanitizer's fault reports): left as it is.
    return current.sa_handler == SIG_IGN;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While one handler runs, the others wait: a clean-up is never interrupted by another.
  for (int other : kQuitSignals) sigaddset(&action.sa_mask, other);
  for (int other : kWriteSignals) sigaddset(&action.sa_mask, other);
  for (int other : kOtherTerminatingSignals) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGTSTP);  // nor is it stopped half done, to be set up again later
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool install_signal_handlers() {
  bool quit_caught =
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quit_channel) == 0;
  for (int signal_number : kQuitSignals) {
    if (quit_caught) quit_caught = catch_signal(signal_number, on_quit_signal);
  }
  for (int signal_number : kWriteSignals) catch_signal(signal_number, on_terminating_signal);
  for (int signal_number : kOtherTerminatingSignals)
    catch_signal(signal_number, on_terminating_signal);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, on_terminating_signal);
  }
  return quit_caught;
}

void ignore_write_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number : kWriteSignals) ::sigaction(signal_number, &ignore, nullptr);
}

void set_quit_before_event_loop(int status, std::string_view line) {
  const QuitBeforeLoop* current = quit_before_loop.load();
  QuitBeforeLoop& next =
      quits_before_loop[current == &quits_before_loop[0] ? 1 : 0];  // the one not published
  next.status = status;
  next.length = 0;
  if (!line.empty()) {
    const std::string_view prefix = "fracticon: ";
    line = line.substr(0, sizeof next.line - prefix.size() - 1);
    std::memcpy(next.line, prefix.data(), prefix.size());
    std::memcpy(next.line + prefix.size(), line.data(), line.size());
    next.line[prefix.size() + line.size()] = '\n';
    next.length = prefix.size() + line.size() + 1;
  }
  quit_before_loop.store(&next, std::memory_order_release);
}

void deliver_quit_signals(std::function<void()> on_quit) {
  if (quit_channel[1] < 0) return;
  auto* notifier =
      new QSocketNotifier(quit_channel[1], QSocketNotifier::Read, QCoreApplication::instance());
  // A zero timer fires once the event loop runs: from then on it takes the quit signals.
  QTimer::singleShot(0, notifier, [] { event_loop_runs.store(true); });
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [on_quit = std::move(on_quit)] {
    char bytes[16];
    while (::read(quit_channel[1], bytes, sizeof bytes) > 0) {
    }
    on_quit();
  });
}

void add_emergency_cleanup(EmergencyCleanup cleanup) {
  const std::size_t count = cleanup_count.load();
  for (std::size_t i = 0; i < count; ++i) {
    if (cleanups[i].load() == cleanup) return;
  }
  if (count == kMaxCleanups) return;
  cleanups[count].store(cleanup);
  cleanup_count.store(count + 1);
}

void take_default_action(int signal_number) {
  struct sigaction before {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, &before);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigset_t mask_before;
  ::pthread_sigmask(SIG_BLOCK, &only, &mask_before);
  ::raise(signal_number);                          // pending while blocked
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // delivered: the process ends or stops here
  // Continued (a stop); a new signal of the kind waits until the mask is as it was.
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(signal_number, &before, nullptr);
}

void end_process_now(int status) {
  run_cleanups();
  ::_exit(status);
}

}  // namespace fracticon::platform

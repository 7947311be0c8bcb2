/*
 * Turns SIGINT, SIGTERM and SIGHUP into a call of `on_signal` on Qt's event loop: the handler
 * writes a byte into a socket pair, whose other end a notifier owned by the application object
 * watches, so that object must exist first.
 */
#include "platform/unix_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace fracticon::platform {
namespace {

int signal_pipe[2] = {-1, -1};

void write_signal(int signal_number) {
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[0], &byte, 1);
}

}  // namespace

bool quit_on_termination_signals(std::function<void()> on_signal) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0) {
    return false;
  }
  auto* notifier =
      new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [on_signal = std::move(on_signal)] {
                     char bytes[16];
                     // The sockets are non-blocking, so this ends once the pair is empty; signals
                     // that piled up before it ran share one call of on_signal.
                     while (::read(signal_pipe[1], bytes, sizeof bytes) > 0) {
                     }
                     on_signal();
                   });
  struct sigaction action {};
  action.sa_handler = write_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace fracticon::platform

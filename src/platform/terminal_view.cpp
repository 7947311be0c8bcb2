#include "platform/terminal_view.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/unix_signals.h"

namespace fracticon::platform {
namespace {

constexpr char kEnter[] = "\033[?1049h\033[?25l\033[H";   // alternate screen, cursor hidden
constexpr char kLeave[] = "\033[0m\033[?25h\033[?1049l";  // attributes reset, cursor, main screen

// What restoring needs, kept where a signal handler can reach it without allocating or locking.
struct termios saved_input;
volatile std::sig_atomic_t input_changed = 0;
volatile std::sig_atomic_t screen_changed = 0;

// Safe to call from a signal handler: only write(2) and tcsetattr(3), each at most once.
void restore_terminal() {
  if (screen_changed) {
    screen_changed = 0;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  }
  if (input_changed) {
    input_changed = 0;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_input);
  }
}

TerminalSize terminal_size() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return TerminalSize{80, 24};  // what a terminal that does not say is taken to be
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace

TerminalView::TerminalView() {
  if (::isatty(STDOUT_FILENO) != 1) {
    throw std::runtime_error("--terminal needs a terminal on standard output");
  }
  add_emergency_cleanup(restore_terminal);
  std::atexit(restore_terminal);

  // Keys one at a time and unechoed; Ctrl-C still interrupts, Ctrl-Z is off (a suspended program
  // would leave the shell in the alternate screen with the cursor hidden).
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_input) == 0) {
    struct termios raw = saved_input;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    input_changed = 1;
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) input_changed = 0;
    keys_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(keys_.get(), &QSocketNotifier::activated, keys_.get(),
                     [this] { read_keys(); });
  }

  screen_changed = 1;
  if (!write_all(STDOUT_FILENO, kEnter, sizeof kEnter - 1)) {
    const int error = errno;
    restore_terminal();
    throw std::runtime_error(std::string("cannot write to the terminal: ") + std::strerror(error));
  }
}

TerminalView::~TerminalView() {
  keys_.reset();
  restore_terminal();
}

void TerminalView::show_frame(const QImage& frame) {
  const TerminalSize now = terminal_size();
  text_.clear();
  append_terminal_frame(frame.constBits(), now, now != size_, text_);
  size_ = now;
  if (!write_all(STDOUT_FILENO, text_.data(), text_.size())) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot write to the terminal: ") + std::strerror(error));
  }
}

void TerminalView::read_keys() {
  char keys[64];
  const ssize_t count = ::read(STDIN_FILENO, keys, sizeof keys);
  if (count <= 0) {
    // End of input or a hang-up: keys can no longer come, so stop asking (signals still work).
    if (count == 0 || (errno != EINTR && errno != EAGAIN)) keys_->setEnabled(false);
    return;
  }
  // A lone Esc is the key; Esc followed by more in the same read is a sequence such as an arrow
  // key.
  if (keys[0] == '\033') {
    if (count == 1) QCoreApplication::exit(0);
    return;
  }
  for (ssize_t i = 0; i < count; ++i) {
    if (keys[i] == 'q' || keys[i] == 'Q' || keys[i] == 3 /* Ctrl-C as a byte */) {
      QCoreApplication::exit(0);
      return;
    }
  }
}

}  // namespace fracticon::platform

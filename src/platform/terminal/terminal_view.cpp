#include "platform/terminal/terminal_view.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/messages/quoted_name.h"
#include "platform/process/unix_signals.h"
#include "platform/process/write_all.h"
#include "platform/terminal/terminal_capabilities.h"

namespace fracticon::platform {
namespace {

// What taking over and restoring need, kept where a signal handler can reach it without
// allocating or locking. Everything that touches these runs in the main thread or in a handler
// that interrupts it.
//
// The sequences of screen_sequences, copied here once before the view first changes the terminal.
struct FixedSequence {
  std::array<char, 512> bytes;
  std::size_t size = 0;

  // False when `text` does not fit (no terminfo entry has sequences anywhere near that long).
  bool assign(const std::string& text) {
    if (text.size() > bytes.size()) return false;
    text.copy(bytes.data(), text.size());
    size = text.size();
    return true;
  }
};
FixedSequence enter_sequence;
FixedSequence leave_sequence;

bool input_is_terminal = false;
struct termios saved_input;
volatile std::sig_atomic_t input_changed = 0;
volatile std::sig_atomic_t screen_changed = 0;
volatile std::sig_atomic_t redraw_needed = 0;  // the screen was given back and taken again
struct sigaction stop_action_before;           // SIGTSTP's action before the view started

// Async-signal-safe, as are take_over_input and take_over_screen below: only write(2),
// tcgetattr(3) and tcsetattr(3), and each change made or undone at most once.
void restore_terminal() {
  if (screen_changed) {
    screen_changed = 0;
    write_all(STDOUT_FILENO, leave_sequence.bytes.data(), leave_sequence.size);
  }
  if (input_changed) {
    input_changed = 0;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_input);
  }
}

// Keys one at a time and unechoed, and no flow control: with it, Ctrl-S would stop the output and
// so the whole program (q, Esc and the quit signals included) until Ctrl-Q. Ctrl-C and Ctrl-Z keep
// their signals.
void take_over_input() {
  if (!input_is_terminal || input_changed) return;
  if (::tcgetattr(STDIN_FILENO, &saved_input) != 0) return;
  struct termios raw = saved_input;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  input_changed = 1;
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) input_changed = 0;
}

// Returns false with errno set when the terminal cannot be written.
bool take_over_screen() {
  if (screen_changed) return true;
  screen_changed = 1;
  return write_all(STDOUT_FILENO, enter_sequence.bytes.data(), enter_sequence.size);
}

// SIGTSTP: gives the terminal back, stops the process as SIGTSTP's default action does (so the
// shell sees the job stopped by it), and once continued takes the terminal over again; the next
// frame then redraws the whole screen. All of this in the handler, before the interrupted code
// goes on: the rest of a frame it was writing must land on the view's screen, not the shell's.
// (In an orphaned process group, which no shell could continue, the kernel does not stop it: the
// view then goes straight on.)
void on_stop_request(int) {
  const int saved_errno = errno;
  restore_terminal();
  take_default_action(SIGTSTP);  // stopped here; continued, a new SIGTSTP waits for the return

  // Input first: continued in the background (`bg`), tcsetattr stops the process again with
  // SIGTTOU until it is brought to the foreground, so the screen is not taken from the shell.
  take_over_input();
  take_over_screen();
  redraw_needed = 1;
  errno = saved_errno;
}

// Handles SIGTSTP for as long as the view lives, unless it was ignored when the program started.
void handle_stop_requests() {
  if (::sigaction(SIGTSTP, nullptr, &stop_action_before) != 0) return;
  if (stop_action_before.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_stop_request;
  // Nothing else interrupts a hand-over half done. SIGTTOU stays open: it is what stops a
  // background job that changes the terminal.
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGTTOU);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &action, nullptr);
}

// Undoes all of the above for good: SIGTSTP gets its old action back, then the terminal is
// restored, with no stop in between.
void give_back_terminal() {
  sigset_t stop_signal, mask_before;
  sigemptyset(&stop_signal);
  sigaddset(&stop_signal, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &stop_signal, &mask_before);
  struct sigaction current {};
  if (::sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler == on_stop_request) {
    ::sigaction(SIGTSTP, &stop_action_before, nullptr);
  }
  restore_terminal();
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

TerminalSize terminal_size() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return TerminalSize{80, 24};  // what a terminal that does not say is taken to be
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

[[noreturn]] void throw_write_error(int error) {
  throw std::runtime_error(std::string("cannot write to the terminal: ") + std::strerror(error));
}

}  // namespace

TerminalView::TerminalView(TerminalStyle style, std::optional<ColourDepth> colours)
    : style_(style) {
  if (::isatty(STDOUT_FILENO) != 1) {
    throw std::runtime_error("--terminal needs a terminal on standard output");
  }
  const auto environment = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  const std::string term = environment("TERM");
  const TerminfoEntry entry = read_terminfo(term.c_str());
  const auto depth = choose_colour_depth(colours, environment("COLORTERM"), term, entry);
  if (!depth) {
    throw std::runtime_error("the terminal view needs a colour terminal, and terminfo says TERM " +
                             quoted_name(term) +
                             " has none; use --colors N if it has, or --record PATH");
  }
  depth_ = *depth;
  const ScreenSequences sequences = screen_sequences(entry);
  if (!enter_sequence.assign(sequences.enter) || !leave_sequence.assign(sequences.leave)) {
    throw std::runtime_error("the terminfo entry for TERM " + quoted_name(term) +
                             " has sequences too long to use");
  }
  add_emergency_cleanup(restore_terminal);
  std::atexit(restore_terminal);

  input_is_terminal = ::isatty(STDIN_FILENO) == 1;
  take_over_input();
  if (input_is_terminal) {
    key_notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(key_notifier_.get(), &QSocketNotifier::activated, key_notifier_.get(),
                     [this] { read_keys(); });
    escape_wait_.setSingleShot(true);
    escape_wait_.setInterval(TerminalKeys::kEscapeWaitMs);
    QObject::connect(&escape_wait_, &QTimer::timeout, &escape_wait_, [this] {
      if (keys_.wait_passed()) QCoreApplication::exit(0);
    });
  }
  handle_stop_requests();
  if (!take_over_screen()) {
    const int error = errno;
    give_back_terminal();
    throw_write_error(error);
  }
}

TerminalView::~TerminalView() {
  key_notifier_.reset();
  give_back_terminal();
}

void TerminalView::show_frame(const QImage& frame) {
  const TerminalSize now = terminal_size();
  const bool redraw = redraw_needed != 0;
  redraw_needed = 0;
  text_.clear();
  append_terminal_frame(frame.constBits(), now, style_, depth_, redraw || now != size_, text_);
  size_ = now;
  if (!text_.empty() && !write_all(STDOUT_FILENO, text_.data(), text_.size())) {
    throw_write_error(errno);
  }
}

void TerminalView::read_keys() {
  char bytes[64];
  const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (count <= 0) {
    // End of input or a hang-up: keys can no longer come, so stop asking (signals still work).
    if (count == 0 || (errno != EINTR && errno != EAGAIN)) key_notifier_->setEnabled(false);
    return;
  }
  escape_wait_.stop();
  if (keys_.quit_requested(std::string_view(bytes, static_cast<std::size_t>(count)))) {
    QCoreApplication::exit(0);
  } else if (keys_.waiting()) {
    escape_wait_.start();
  }
}

}  // namespace fracticon::platform

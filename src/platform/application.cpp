#include "platform/application.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>

#include "platform/command_line.h"
#include "platform/desktop_icon.h"
#include "platform/progress_line.h"
#include "platform/recorder.h"
#include "platform/terminal_view.h"
#include "platform/tray_icon.h"  // wiring: tray
#include "platform/unix_signals.h"

namespace fracticon::platform {

class RepeatingTimer {
 public:
  RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> action) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(action));
    timer_.start();
  }

 private:
  QTimer timer_;
};

namespace {

using Output = LaunchOptions::Output;

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The recorder's clock: stands still while a frame is made, and moves on only between frames.
std::int64_t virtual_now_ns = 0;
std::int64_t virtual_ns() { return virtual_now_ns; }

bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// While Qt starts its platform plugin, its own messages (a screen of advice ending in an abort when
// the display cannot be reached) are replaced by one line of ours.
bool qt_starting = false;

void report_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (qt_starting) {
    if (type == QtFatalMsg) {
      const char* display = std::getenv("DISPLAY");
      std::fprintf(stderr, "fracticon: cannot connect to the X display \"%s\"\n",
                   display != nullptr ? display : "");
      std::fflush(stderr);
      std::_Exit(1);
    }
    const QLatin1StringView category(context.category ? context.category : "");
    if (category.startsWith(QLatin1StringView("qt.qpa"))) return;
    // Without XDG_RUNTIME_DIR (a headless machine, a CI job) Qt says it uses a folder of its own
    // instead: nothing for the user to act on.
    if (message.startsWith(QLatin1StringView("QStandardPaths: XDG_RUNTIME_DIR"))) return;
  }
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::abort();
}

// The way out when the command line names none: the desktop if there is one, else the terminal.
std::optional<Output> default_output(bool has_display, bool stdout_is_terminal) {
  if (has_display) return Output::kDesktop;
  if (stdout_is_terminal) return Output::kTerminal;
  return std::nullopt;
}

}  // namespace

struct Application::State {
  int argc;
  char** argv;
  LaunchOptions options;
  std::unique_ptr<QGuiApplication> qt;
  std::unique_ptr<QtIconPlatform> output;
  Recorder* recorder = nullptr;          // the output, when recording
  std::optional<ProgressLine> progress;  // when recording
  bool recording_over = false;           // the last frame is in, or a frame failed
  std::list<RepeatingTimer> timers;
};

Application::Application(int argc, char** argv) : state_(std::make_unique<State>()) {
  // Before anything can create a file: a signal from now on ends the program cleanly.
  const bool signals_caught = install_signal_handlers();
  state_->argc = argc;
  state_->argv = argv;
  const CommandLine command_line = parse_command_line(argc, argv);
  if (!command_line.options) {
    std::fputs(command_line.out.c_str(), stdout);
    std::fputs(command_line.err.c_str(), stderr);
    exit_status_ = command_line.exit_status;
    return;
  }
  LaunchOptions& options = state_->options;
  options = *command_line.options;
  const bool has_display = has_value("DISPLAY") || has_value("WAYLAND_DISPLAY");
  const bool stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  if (!options.output_given) {
    const auto output = default_output(has_display, stdout_is_terminal);
    if (!output) {
      std::fputs(
          "fracticon: no display (neither DISPLAY nor WAYLAND_DISPLAY is set) and standard output "
          "is not a terminal; use --record PATH to write the animation to a file (see --help)\n",
          stderr);
      exit_status_ = 1;
      return;
    }
    options.output = *output;
  }

  switch (options.output) {
    case Output::kDesktop:
      // The window icon can only be replaced through X11 (XWayland under a Wayland desktop).
      if (has_value("DISPLAY") && !has_value("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
      // wiring: tray. The tray icon is D-Bus only: with no display at all it runs without one.
      if (options.tray == LaunchOptions::Tray::kOnly && !has_display &&
          !has_value("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
      }
      break;
    case Output::kTerminal:
      if (!stdout_is_terminal) {
        std::fputs("fracticon: --terminal needs a terminal on standard output\n", stderr);
        exit_status_ = 1;
        return;
      }
      qputenv("QT_QPA_PLATFORM", "offscreen");  // fonts, but no display needed
      break;
    case Output::kRecord:
      if (options.record.target.kind == RecordTarget::Kind::kRawStdout && stdout_is_terminal) {
        std::fputs(
            "fracticon: not writing raw frames to a terminal: redirect standard output or "
            "give --record a file name\n",
            stderr);
        exit_status_ = 2;
        return;
      }
      // A reader that goes away or a file that grows too large is a write error with a message,
      // not a signal that ends the program before it can clean up.
      std::signal(SIGPIPE, SIG_IGN);
      std::signal(SIGXFSZ, SIG_IGN);
      qputenv("QT_QPA_PLATFORM", "offscreen");
      break;
  }

  qInstallMessageHandler(report_qt_message);
  QGuiApplication::setApplicationName(QStringLiteral("fracticon"));
  QGuiApplication::setDesktopFileName(QString());
  qt_starting = true;
  state_->qt = std::make_unique<QGuiApplication>(state_->argc, state_->argv);
  qt_starting = false;

  try {
    switch (options.output) {
      case Output::kDesktop: {
        // wiring: tray
        const bool tray_only = options.tray == LaunchOptions::Tray::kOnly;
        auto desktop = std::make_unique<DesktopIcon>(
            DesktopIcon::Options{options.tray != LaunchOptions::Tray::kOff, !tray_only});
        if (tray_only) {
          TrayIcon* tray = desktop->tray();
          if (!tray->on_bus()) {
            std::fputs(
                "fracticon: --tray needs a session D-Bus with a system tray, and there is "
                "no session bus\n",
                stderr);
            exit_status_ = 1;
            return;
          }
          // A host that is running answers at once; give one that is starting a moment.
          QTimer::singleShot(2000, state_->qt.get(), [tray] {
            if (tray->registered()) return;
            std::fputs(
                "fracticon: no system tray answered within 2 s; run without --tray to see "
                "the icon in a window\n",
                stderr);
            QCoreApplication::exit(1);
          });
        }
        state_->output = std::move(desktop);
        break;
      }
      case Output::kTerminal:
        state_->output = std::make_unique<TerminalView>();
        break;
      case Output::kRecord: {
        auto recorder =
            std::make_unique<Recorder>(options.record.target, options.record.background);
        state_->recorder = recorder.get();
        state_->output = std::move(recorder);
        break;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fracticon: %s\n", error.what());
    exit_status_ = 1;
    return;
  }

  State* state = state_.get();
  deliver_quit_signals([state] {
    if (state->recorder != nullptr) {
      if (state->recording_over) return;  // run() is returning already
      state->recording_over = true;
      // The recorder removes what it wrote when it is destroyed without having finished.
      if (state->progress) state->progress->end(false);
      std::fputs("fracticon: recording interrupted; nothing written\n", stderr);
      QCoreApplication::exit(1);
    } else {
      QCoreApplication::exit(0);
    }
  });
  if (!signals_caught) std::fputs("fracticon: warning: cannot catch termination signals\n", stderr);
}

Application::~Application() {
  state_->timers.clear();
  state_->recorder = nullptr;
  state_->output.reset();
}

IconPlatform& Application::icon_platform() { return *state_->output; }

TimeSource Application::time_source() const {
  return state_->recorder != nullptr ? virtual_ns : monotonic_ns;
}

std::optional<std::int32_t> Application::first_tick() const {
  if (state_->recorder == nullptr) return std::nullopt;
  return state_->options.record.start_tick;
}

RepeatingTimer* Application::schedule_repeating_timer(double interval_seconds,
                                                      std::function<void()> action) {
  if (state_->recorder == nullptr) {
    // A frame that fails ends the program with its message, instead of unwinding through Qt.
    auto guarded = [action = std::move(action)] {
      try {
        action();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "fracticon: %s\n", error.what());
        QCoreApplication::exit(1);
      }
    };
    const auto interval = std::chrono::milliseconds(std::lround(interval_seconds * 1000.0));
    return &state_->timers.emplace_back(interval, std::move(guarded));
  }

  // Recording: the timer fires as often as the event loop comes round, the virtual clock moving on
  // by the interval between firings, until the last frame; then the file is completed and run()
  // returns. Going through the event loop lets a termination signal in between two frames.
  const int total = state_->options.record.frames;
  const std::int64_t step_ns = std::llround(interval_seconds * 1e9);
  State* state = state_.get();
  state->progress.emplace(total);
  auto record_one = [action = std::move(action), state, total, step_ns, done = 0]() mutable {
    if (state->recording_over) return;
    try {
      action();
      virtual_now_ns += step_ns;
      state->progress->update(++done);
      if (done < total) return;
      state->recording_over = true;
      state->recorder->finish();
      state->progress->end(true);
      QCoreApplication::exit(0);
    } catch (const std::exception& error) {
      state->recording_over = true;
      state->progress->end(false);
      std::fprintf(stderr, "fracticon: %s\n", error.what());
      QCoreApplication::exit(1);
    }
  };
  return &state_->timers.emplace_back(std::chrono::milliseconds(0), std::move(record_one));
}

int Application::run(std::function<void()> did_finish_launching) {
  QTimer::singleShot(0, state_->qt.get(), std::move(did_finish_launching));
  return state_->qt->exec();
}

}  // namespace fracticon::platform

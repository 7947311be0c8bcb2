#include "platform/application.h"

#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>

#include "platform/command_line.h"
#include "platform/desktop_icon.h"
#include "platform/unix_signals.h"

namespace fracticon::platform {

class RepeatingTimer {
 public:
  RepeatingTimer(double interval_seconds, std::function<void()> action) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(std::chrono::milliseconds(static_cast<int>(interval_seconds * 1000.0 + 0.5)));
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(action));
    timer_.start();
  }

 private:
  QTimer timer_;
};

namespace {

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
  }
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

struct Application::State {
  int argc;
  char** argv;
  std::unique_ptr<QGuiApplication> qt;
  std::unique_ptr<QtIconPlatform> output;
  std::list<RepeatingTimer> timers;
  int exit_status = 0;
};

Application::Application(int argc, char** argv) : state_(std::make_unique<State>()) {
  state_->argc = argc;
  state_->argv = argv;
  const CommandLine command_line = parse_command_line(argc, argv);
  if (!command_line.options) {
    std::fputs(command_line.out.c_str(), stdout);
    std::fputs(command_line.err.c_str(), stderr);
    exit_status_ = command_line.exit_status;
    return;
  }

  if (!has_value("DISPLAY") && !has_value("WAYLAND_DISPLAY")) {
    std::fputs("fracticon: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n", stderr);
    exit_status_ = 1;
    return;
  }
  // The window icon can only be replaced through X11 (XWayland under a Wayland desktop).
  if (has_value("DISPLAY") && !has_value("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");

  qInstallMessageHandler(report_qt_message);
  QGuiApplication::setApplicationName(QStringLiteral("fracticon"));
  QGuiApplication::setDesktopFileName(QString());
  qt_starting = true;
  state_->qt = std::make_unique<QGuiApplication>(state_->argc, state_->argv);
  qt_starting = false;

  state_->output = std::make_unique<DesktopIcon>();
  if (!quit_on_termination_signals([] { QCoreApplication::exit(0); })) {
    std::fputs("fracticon: warning: cannot catch termination signals\n", stderr);
  }
}

Application::~Application() {
  state_->timers.clear();
  state_->output.reset();
}

IconPlatform& Application::icon_platform() { return *state_->output; }

TimeSource Application::time_source() const { return monotonic_ns; }

std::optional<std::int32_t> Application::first_tick() const { return std::nullopt; }

RepeatingTimer* Application::schedule_repeating_timer(double interval_seconds,
                                                      std::function<void()> action) {
  // A frame that fails ends the program with its message, instead of unwinding through Qt.
  auto guarded = [action = std::move(action)] {
    try {
      action();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "fracticon: %s\n", error.what());
      QCoreApplication::exit(1);
    }
  };
  return &state_->timers.emplace_back(interval_seconds, std::move(guarded));
}

int Application::run(std::function<void()> did_finish_launching) {
  QTimer::singleShot(0, state_->qt.get(), std::move(did_finish_launching));
  return state_->qt->exec();
}

}  // namespace fracticon::platform

#include "platform/application.h"

#include <QGuiApplication>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/command_line.h"
#include "platform/desktop_icon.h"
#include "platform/frame_drivers.h"
#include "platform/launch_facts.h"
#include "platform/launch_plan.h"
#include "platform/qt_start_messages.h"
#include "platform/recorder.h"
#include "platform/terminal_view.h"
#include "platform/tray.h"
#include "platform/unix_signals.h"
#include "platform/user_messages.h"

namespace fracticon::platform {
namespace {

using Sink = LaunchPlan::Sink;

// Help and version go to standard output; a write that fails is a failure like any other.
int answer(const CommandLine& command_line, const StandardStreams& streams) {
  std::fputs(command_line.err.c_str(), stderr);
  if (command_line.out.empty()) return command_line.exit_status;
  if (!streams.out) {
    say("cannot write to standard output: it is closed");
    return 1;
  }
  std::fputs(command_line.out.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("cannot write to standard output: ") + std::strerror(errno));
    return 1;
  }
  return command_line.exit_status;
}

}  // namespace

struct Application::State {
  LaunchOptions options;
  LaunchPlan plan;
  std::unique_ptr<QGuiApplication> qt;
  std::unique_ptr<QtIconPlatform> output;
  std::unique_ptr<FrameDriver> driver;
};

Application::Application(int argc, char** argv) : state_(std::make_unique<State>()) {
  State& state = *state_;

  // 1. Before any library opens a descriptor: closed standard descriptors are noted and filled.
  const StandardStreams streams = fill_closed_standard_streams();

  // 2. Before anything can create a file or change the terminal: a signal ends the run cleanly.
  const bool signals_caught = install_signal_handlers();

  // 3. What the user asked for.
  const CommandLine command_line = parse_command_line(argc, argv);
  if (!command_line.options) {
    exit_status_ = answer(command_line, streams);
    return;
  }
  state.options = *command_line.options;

  // 4. How this run goes on this machine.
  state.plan = plan_launch(state.options, read_launch_facts(streams));
  const LaunchPlan& plan = state.plan;
  if (plan.message) {
    say(*plan.message);
    exit_status_ = plan.exit_status;
    return;
  }

  // 5. Qt on the planned platform.
  if (plan.ignore_pipe_signals) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
  }
  if (!plan.qt_platform.empty()) qputenv("QT_QPA_PLATFORM", plan.qt_platform.c_str());
  QGuiApplication::setApplicationName(QStringLiteral("fracticon"));
  QGuiApplication::setDesktopFileName(QString());
  {
    const QtStartMessages one_line_reports;
    state.qt = std::make_unique<QGuiApplication>(argc, argv);
  }

  // 6. The way out for the frames, and what drives them.
  Tray* tray = nullptr;  // the desktop's tray icon, when it has one
  try {
    switch (plan.sink) {
      case Sink::kDesktop:
      case Sink::kTray: {
        auto desktop = std::make_unique<DesktopIcon>(
            DesktopIcon::Options{plan.tray_icon, plan.sink != Sink::kTray});
        tray = desktop->tray();
        state.output = std::move(desktop);
        state.driver = live_frame_driver();
        break;
      }
      case Sink::kTerminal:
        state.output = std::make_unique<TerminalView>(
            plan.half_blocks ? TerminalStyle::kHalfBlocks : TerminalStyle::kSpaces,
            state.options.colours);
        state.driver = live_frame_driver();
        break;
      case Sink::kRecord: {
        auto recorder = std::make_unique<Recorder>(state.options.record.target,
                                                   state.options.record.background);
        state.driver = recording_frame_driver(*recorder, state.options.record.frames);
        state.output = std::move(recorder);
        break;
      }
    }
  } catch (const std::exception& error) {
    say(error.what());
    exit_status_ = 1;
    return;
  }

  // 7. Tray only: a tray must take the icon, at once or within a moment of starting itself.
  if (plan.wait_for_tray) {
    if (!tray->reachable()) {
      say("--tray needs the session D-Bus, and there is none (DBUS_SESSION_BUS_ADDRESS)");
      exit_status_ = 1;
      return;
    }
    QTimer::singleShot(kTrayWaitMs, state.qt.get(), [tray] {
      if (tray->in_tray()) return;
      say(kNoTrayMessage);
      QCoreApplication::exit(1);
    });
  }

  // 8. Quit signals, including any that came during start-up, end the run through the driver.
  FrameDriver* driver = state.driver.get();
  deliver_quit_signals([driver] { driver->quit(); });
  if (!signals_caught) warn("cannot catch termination signals");
}

Application::~Application() {
  state_->driver.reset();
  state_->output.reset();
}

IconPlatform& Application::icon_platform() { return *state_->output; }

TimeSource Application::time_source() const { return state_->driver->time_source(); }

std::optional<std::int32_t> Application::first_tick() const {
  if (state_->plan.sink != Sink::kRecord) return std::nullopt;
  return state_->options.record.start_tick;
}

std::optional<double> Application::user_frame_interval() const {
  if (!state_->options.fps) return std::nullopt;
  return 1.0 / *state_->options.fps;
}

RepeatingTimer* Application::schedule_repeating_timer(double interval_seconds,
                                                      std::function<void()> action) {
  const auto interval = std::chrono::nanoseconds(std::llround(interval_seconds * 1e9));
  state_->driver->start(interval, std::move(action));
  return state_->driver.get();
}

int Application::run(std::function<void()> did_finish_launching) {
  QTimer::singleShot(0, state_->qt.get(), std::move(did_finish_launching));
  return state_->qt->exec();
}

}  // namespace fracticon::platform

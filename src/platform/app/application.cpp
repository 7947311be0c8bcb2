#include "platform/app/application.h"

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
#include <optional>

#include "platform/app/command_line.h"
#include "platform/app/descriptor_limit.h"
#include "platform/app/frame_drivers.h"
#include "platform/app/launch_facts.h"
#include "platform/app/launch_plan.h"
#include "platform/app/private_runtime_folder.h"
#include "platform/app/qt_start_messages.h"
#include "platform/app/x11_display_probe.h"
#include "platform/desktop/desktop_icon.h"
#include "platform/record/recorder.h"
#include "platform/record/write_target.h"
#include "platform/shared/unix_signals.h"
#include "platform/shared/user_messages.h"
#include "platform/terminal/terminal_view.h"
#include "platform/tray/tray.h"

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

  // 1. Before any library opens a descriptor: closed standard descriptors are noted and filled,
  // and the limit on open files leaves room for those the run needs (raised if it must be).
  const StandardStreams streams = fill_closed_standard_streams();
  const DescriptorRoom descriptors = make_room_for_descriptors(kDescriptorsNeeded);
  // The mode of the files a recording creates, taken while this is the only thread.
  new_file_mode();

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
  state.plan = plan_launch(state.options, read_launch_facts(streams, descriptors));
  const LaunchPlan& plan = state.plan;
  if (plan.message) {
    say(*plan.message);
    exit_status_ = plan.exit_status;
    return;
  }
  // Until the event loop runs, a quit signal ends the run at once, as it would from the loop.
  if (plan.sink == Sink::kRecord) set_quit_before_event_loop(1, kRecordingInterrupted);

  // 5. The X display answers, before Qt waits on it for as long as it takes.
  if (plan.check_x_display) {
    if (const auto problem = x_display_problem(std::getenv("DISPLAY"), kXDisplayAnswerWait)) {
      say(*problem);
      exit_status_ = 1;
      return;
    }
  }

  // 6. Qt on the planned platform.
  if (plan.ignore_pipe_signals) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
  }
  if (!plan.qt_platform.empty()) qputenv("QT_QPA_PLATFORM", plan.qt_platform.c_str());
  if (!plan.fontconfig_language.empty()) qputenv("FC_LANG", plan.fontconfig_language.c_str());
  QGuiApplication::setApplicationName(QStringLiteral("fracticon"));
  QGuiApplication::setDesktopFileName(QString());
  {
    const QtStartMessages one_line_reports;
    std::optional<PrivateRuntimeFolder> runtime_folder;
    if (plan.private_runtime_folder) runtime_folder.emplace();
    state.qt = std::make_unique<QGuiApplication>(argc, argv);
  }
  // A platform plugin of another maker may load, but only X11 shows the window icon.
  if (plan.sink == Sink::kDesktop && QGuiApplication::platformName() != QLatin1StringView("xcb")) {
    say(no_window_icon_on(QGuiApplication::platformName().toStdString()));
    exit_status_ = 1;
    return;
  }

  // 7. The way out for the frames, and what drives them.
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

  // 8. Tray only: a tray must take the icon, at once or within a moment of starting itself, and
  // take it back as soon after losing it (its bus restarted, its host went).
  if (plan.wait_for_tray) {
    if (!tray->reachable()) {
      say("--tray needs the session D-Bus, and there is none (DBUS_SESSION_BUS_ADDRESS)");
      exit_status_ = 1;
      return;
    }
    tray->end_when_away(kTrayWaitMs, [](const std::string& message) {
      say(message);
      QCoreApplication::exit(1);
    });
  }

  // 9. From the moment the event loop runs, quit signals end the run through the driver.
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

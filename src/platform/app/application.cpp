#include "platform/app/application.h"

#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app/command_line.h"
#include "platform/app/descriptor_limit.h"
#include "platform/app/frame_drivers.h"
#include "platform/app/launch_facts.h"
#include "platform/app/launch_plan.h"
#include "platform/app/private_runtime_folder.h"
#include "platform/app/qt_icon_platform.h"
#include "platform/app/qt_start_messages.h"
#include "platform/app/session_bus_probe.h"
#include "platform/app/wayland_display_probe.h"
#include "platform/app/x11_display_probe.h"
#include "platform/autostart/autostart_entry.h"
#include "platform/desktop/desktop_icon.h"
#include "platform/messages/quoted_name.h"
#include "platform/messages/user_messages.h"
#include "platform/process/unix_signals.h"
#include "platform/process/utf8_character_type.h"
#include "platform/record/recorder.h"
#include "platform/record/write_target.h"
#include "platform/shell/shell_live_icon.h"
#include "platform/terminal/terminal_view.h"
#include "platform/tray/tray.h"

namespace fracticon::platform {
namespace {

using Output = LaunchOptions::Output;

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

// --autostart on|off: the login entry written or removed, one line on what was done (standard
// output) or on why it could not be (standard error, status 1).
int answer_autostart(bool on, const StandardStreams& streams) {
  std::string line;
  try {
    const AutostartEntry entry = AutostartEntry::for_this_program();
    if (on) {
      entry.enable();
      line = "fracticon starts at login now: wrote " + quoted_name(entry.path()) + "\n";
    } else {
      line = entry.disable() ? "fracticon no longer starts at login: removed " +
                                   quoted_name(entry.path()) + "\n"
                             : "fracticon does not start at login: there is no " +
                                   quoted_name(entry.path()) + "\n";
    }
  } catch (const std::exception& error) {
    say(error.what());
    return 1;
  }
  CommandLine done;
  done.out = line;
  return answer(done, streams);
}

// The tray menu's "Start at login": the check mark is what the file says, every time it is drawn.
bool starts_at_login() {
  try {
    return AutostartEntry::for_this_program().enabled();
  } catch (const std::exception&) {
    return false;
  }
}

void start_at_login(bool on) {
  try {
    const AutostartEntry entry = AutostartEntry::for_this_program();
    if (on) {
      entry.enable();
    } else {
      entry.disable();
    }
  } catch (const std::exception& error) {
    warn(error.what());
  }
}

// Whether SIGPIPE was ignored when the program started, as a parent may leave it: then a reader
// that goes away is a write error like any other, as it is for other filters started so.
bool pipe_signal_ignored_at_start() {
  struct sigaction current {};
  return ::sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

// Ends the process by SIGPIPE itself, as a filter whose reader went away ends: a shell sees
// status 141. The run ignored the signal until now so as to clean up first (ignore_write_signals).
[[noreturn]] void end_by_pipe_signal() {
  take_default_action(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached: the signal ends the process first
}

// The desktop's ways out side by side: the window icon, where asked for the tray icon, and the
// frames for GNOME Shell's extension.
struct DesktopOutputs {
  std::unique_ptr<DesktopIcon> window_icon;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<ShellLiveIcon> shell_icon;
};

// Makes them, with the window shown at start unless the tray alone opens it, each a sink of the
// frames. The tray's click and menu show or hide the preview (the window), and the window's close
// button hides it instead of ending the program while the tray can bring it back.
void carry_out_desktop(DesktopOutputs& desktop, QtIconPlatform& frames, bool tray_icon,
                       DesktopIcon::Options window, TrayRate tray_rate, const TrayWaits& tray_waits,
                       bool tell_if_shell_extension_off) {
  const bool window_at_start = window.window_at_start;
  desktop.window_icon = std::make_unique<DesktopIcon>(window);
  frames.add_sink(*desktop.window_icon);
  desktop.shell_icon =
      std::make_unique<ShellLiveIcon>(ShellLiveIcon::Options{tell_if_shell_extension_off});
  frames.add_sink(*desktop.shell_icon);
  if (tray_icon) {
    Preview* preview = &desktop.window_icon->window();
    desktop.tray = std::make_unique<Tray>(
        TrayActions{{[preview] { return preview->on_screen(); },
                     [preview](bool shown) { preview->show(shown); },
                     [] { QCoreApplication::exit(0); }, starts_at_login, start_at_login},
                    [preview] { preview->bring_forward_or_hide(); }},
        tray_rate, tray_waits);
    Tray* tray = desktop.tray.get();
    // Tray only: the tray brings the preview back even while its host is away. Else only while
    // the icon is in a tray, whose menu quits; without one, closing the preview still ends the
    // program.
    preview->hide_on_close = [tray, window_at_start] {
      return !window_at_start || tray->in_tray();
    };
    preview->shown_changed = [tray] { tray->preview_shown_changed(); };
    frames.add_sink(*tray);
  }
  frames.show_first_picture();
}

}  // namespace

struct Application::State {
  LaunchOptions options;
  LaunchPlan plan;
  // Qt keeps a reference to the argument count for as long as the application lives (it reads the
  // arguments again, e.g. for the class of the first window it makes), so it lives here.
  int argc = 0;
  std::unique_ptr<QGuiApplication> qt;
  // The sinks in use: the desktop's, the terminal view or the recorder.
  DesktopOutputs desktop;
  std::unique_ptr<TerminalView> terminal;
  std::unique_ptr<Recorder> recorder;
  // What hands the renderer's frames to them, and what drives the frames; destroyed before the
  // sinks, the driver first (before the recorder it finishes).
  std::unique_ptr<QtIconPlatform> frames;
  std::unique_ptr<FrameDriver> driver;
};

Application::Start Application::start(int argc, char** argv) {
  auto state = std::make_unique<State>();
  const auto ended = [](int status) { return Start{nullptr, status}; };

  // 1. Before any library opens a descriptor: closed standard descriptors are noted and filled,
  // and the limit on open files leaves room for those the run needs (raised if it must be).
  const StandardStreams streams = fill_closed_standard_streams();
  const DescriptorRoom descriptors = make_room_for_descriptors(kDescriptorsNeeded);
  // Before the handlers below take the signal.
  const bool pipe_signal_ignored = pipe_signal_ignored_at_start();
  // The mode of the files a recording creates, taken while this is the only thread.
  new_file_mode();

  // 2. Before anything can create a file or change the terminal: a signal ends the run cleanly.
  const bool signals_caught = install_signal_handlers();

  // 3. What the user asked for.
  const CommandLine command_line = parse_command_line(argc, argv);
  if (!command_line.options) return ended(answer(command_line, streams));
  if (command_line.options->autostart) {
    return ended(answer_autostart(*command_line.options->autostart, streams));
  }
  state->options = *command_line.options;

  // 4. How this run goes on this machine, in the user's own locale.
  const bool locale_found = take_users_locale();
  state->plan = plan_launch(state->options, read_launch_facts(streams, descriptors, locale_found));
  const LaunchPlan& plan = state->plan;
  if (plan.message) {
    say(*plan.message);
    return ended(plan.exit_status);
  }
  // Until the event loop runs, a quit signal ends the run at once, as it would from the loop.
  if (plan.output == Output::kRecord) set_quit_before_event_loop(1, kRecordingInterrupted);

  // 5. The X display answers, or the Wayland compositor does and says it takes the window's icon,
  // and whether the session bus answers: before Qt waits on any of them for as long as it takes.
  if (plan.check_x_display) {
    if (const auto problem = x_display_problem(std::getenv("DISPLAY"), plan.waits.display)) {
      say(*problem);
      return ended(1);
    }
  }
  const char* const wayland_display = std::getenv("WAYLAND_DISPLAY");
  const std::string_view wayland_name = wayland_display != nullptr ? wayland_display : "";
  if (plan.ask_compositor_for_icons) {
    if (const auto problem = wayland_icon_problem(ask_wayland_compositor(plan.waits.compositor),
                                                  wayland_name, plan.waits.compositor)) {
      say(*problem);
      return ended(1);
    }
  }
  const bool silent_session_bus =
      plan.check_session_bus && session_bus_is_silent(plan.waits.session_bus);

  // 6. Qt on the planned platform, in a locale whose character type it takes without a word (the
  // facts above were read in the user's own).
  if (plan.ignore_pipe_signals) ignore_write_signals();
  make_character_type_utf8();
  if (!plan.qt_platform.empty()) qputenv("QT_QPA_PLATFORM", plan.qt_platform.c_str());
  if (!plan.fontconfig_language.empty()) qputenv("FC_LANG", plan.fontconfig_language.c_str());
  // Nothing here opens a file or a link through the desktop portal, and Qt 6.8's platform
  // services would ask the session bus for the portal as the application object is made: a round
  // trip at every start, and a few objects that Qt never frees.
  if (!qEnvironmentVariableIsSet("QT_NO_XDG_DESKTOP_PORTAL")) {
    qputenv("QT_NO_XDG_DESKTOP_PORTAL", "1");
  }
  QGuiApplication::setApplicationName(QStringLiteral("fracticon"));
  QGuiApplication::setDesktopFileName(QString());
  {
    const QtStartMessages one_line_reports;
    std::optional<PrivateRuntimeFolder> runtime_folder;
    if (plan.private_runtime_folder) runtime_folder.emplace();
    std::optional<QtOffTheSessionBus> off_the_bus;
    if (silent_session_bus) off_the_bus.emplace();
    state->argc = argc;
    state->qt = std::make_unique<QGuiApplication>(state->argc, argv);
  }
  // A platform plugin of another maker may load, but only X11 shows the window icon, and Wayland
  // where the compositor was asked.
  const QString platform = QGuiApplication::platformName();
  if (plan.output == Output::kDesktop && platform != QLatin1StringView("xcb") &&
      !(plan.ask_compositor_for_icons && platform.startsWith(QLatin1StringView("wayland")))) {
    say(no_window_icon_on(platform.toStdString()));
    return ended(1);
  }

  // 7. The way out for the frames, and what drives them.
  try {
    state->frames = std::make_unique<QtIconPlatform>();
    switch (plan.output) {
      case Output::kDesktop:
      case Output::kTray:
        carry_out_desktop(state->desktop, *state->frames, plan.tray_icon,
                          {plan.output == Output::kDesktop, plan.window_icon_every},
                          TrayRate{state->options.fps.value_or(kDefaultFps), plan.tray_fps},
                          plan.waits.tray, plan.tell_if_shell_extension_off);
        state->driver = live_frame_driver();
        // The compositor that said it takes toplevel icons offers none on Qt's connection (it
        // changed its mind, or another one took the display's name meanwhile).
        if (plan.ask_compositor_for_icons && !state->desktop.window_icon->replaces_icon()) {
          say(*wayland_icon_problem(WaylandAnswer::kNoIcons, wayland_name));
          return ended(1);
        }
        break;
      case Output::kTerminal:
        state->terminal = std::make_unique<TerminalView>(
            plan.half_blocks ? TerminalStyle::kHalfBlocks : TerminalStyle::kSpaces,
            state->options.colours);
        state->frames->add_sink(*state->terminal);
        state->driver = live_frame_driver();
        break;
      case Output::kRecord: {
        const RecordOptions& record = state->options.record;
        state->recorder = std::make_unique<Recorder>(record.target, record.background);
        state->frames->add_sink(*state->recorder);
        state->driver =
            recording_frame_driver(*state->recorder, record.frames, !pipe_signal_ignored);
        break;
      }
    }
  } catch (const std::exception& error) {
    say(error.what());
    return ended(1);
  }

  // 8. Tray only: a tray must take the icon, at once or within a moment of starting itself, and
  // take it back as soon after losing it.
  if (plan.wait_for_tray) {
    const auto no_tray = state->desktop.tray->require_tray([](const std::string& message) {
      say(message);
      QCoreApplication::exit(1);
    });
    if (no_tray) {
      say(*no_tray);
      return ended(1);
    }
  }

  // Qt's own users of the session bus connect as the event loop starts: not to one that is silent.
  if (silent_session_bus) QtOffTheSessionBus::from_now_on();

  // 9. From the moment the event loop runs, quit signals end the run through the driver.
  FrameDriver* driver = state->driver.get();
  deliver_quit_signals([driver] { driver->quit(); });
  if (!signals_caught) warn("cannot catch termination signals");
  return Start{std::unique_ptr<Application>(new Application(std::move(state))), 0};
}

Application::Application(std::unique_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() = default;

IconPlatform& Application::icon_platform() { return *state_->frames; }

TickClock Application::animation_clock() const {
  TickClock clock(state_->driver->time_source());
  if (const auto tick = state_->plan.first_tick) clock.start_at(*tick);
  return clock;
}

std::optional<double> Application::user_frame_interval() const {
  return state_->plan.frame_interval;
}

void Application::schedule_repeating_timer(double interval_seconds, std::function<void()> action) {
  const auto interval = std::chrono::nanoseconds(std::llround(interval_seconds * 1e9));
  state_->driver->start(interval, std::move(action));
}

int Application::run(std::function<void()> did_finish_launching) {
  QTimer::singleShot(0, state_->qt.get(), std::move(did_finish_launching));
  const int status = state_->qt->exec();
  if (state_->driver->reader_gone()) {
    // Everything goes first as on any other way out, the recording and Qt included; then the
    // signal the reader's departure would have sent ends the process.
    state_.reset();
    end_by_pipe_signal();
  }
  return status;
}

}  // namespace fracticon::platform

#include "platform/app/launch_plan.h"

#include <charconv>
#include <string_view>

#include "platform/messages/quoted_name.h"
#include "platform/messages/user_messages.h"

namespace fracticon::platform {
namespace {

using Output = LaunchOptions::Output;

// Whether XDG_CURRENT_DESKTOP's list (names between colons) has GNOME in it ("GNOME",
// "ubuntu:GNOME").
bool in_gnome(std::string_view desktops) {
  while (!desktops.empty()) {
    const auto colon = desktops.find(':');
    if (desktops.substr(0, colon) == "GNOME") return true;
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

// What Qt's platform plugins of this name can do.
enum class QtPlatform {
  kX11,        // windows on an X11 desktop, whose window icon can always be set
  kWayland,    // windows on a Wayland desktop, whose compositor may take toplevel icons
  kNoScreen,   // windows on no screen at all (offscreen, minimal)
  kOwnScreen,  // a screen of their own, no desktop (a framebuffer, a GPU's display, VNC)
  kUnknown,    // not one of Qt's: Qt says whether it has it
};

QtPlatform kind_of(std::string_view name) {
  if (name == "xcb") return QtPlatform::kX11;
  if (name.starts_with("wayland")) return QtPlatform::kWayland;
  if (name == "offscreen" || name == "minimal") return QtPlatform::kNoScreen;
  for (const std::string_view own :
       {"linuxfb", "eglfs", "minimalegl", "vnc", "vkkhrdisplay", "directfb", "bsdfb"}) {
    if (name == own) return QtPlatform::kOwnScreen;
  }
  return QtPlatform::kUnknown;
}

// The plugin Qt tries first for a QT_QPA_PLATFORM value: a list "a;b" tried in order, each a
// name with options after ':'.
std::string_view first_platform(std::string_view value) {
  return value.substr(0, value.find_first_of(";:"));
}

// Window sizes are multiplied by QT_SCALE_FACTOR: it must be above 0, and the preview (256 x 256)
// must still fit in the 32767 pixels an X window can have on a side.
bool usable_scale_factor(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  double factor = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
  return error == std::errc() && end == text.data() + text.size() && factor > 0 && factor < 128;
}

// Whether the session is KDE Plasma 5's: its start sets XDG_CURRENT_DESKTOP to KDE (a list of
// names, each one whole) and KDE_SESSION_VERSION to its major version. Plasma 6 draws each new
// window icon at once, without a fade.
bool plasma5_session(const LaunchFacts& facts) {
  if (facts.kde_session_version != "5") return false;
  std::string_view names = facts.current_desktop;
  while (!names.empty()) {
    const auto end = names.find(':');
    if (names.substr(0, end) == "KDE") return true;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return false;
}

constexpr char kNoToplevelIcons[] =
    "the live window icon needs X11 (XWayland) or a Wayland compositor that takes toplevel icons "
    "(xdg-toplevel-icon-v1), and this one takes none; use --tray for the icon in the system tray, "
    "--terminal to show it here, or --record PATH to write it to a file";

LaunchPlan end_with(std::string message, int status) {
  LaunchPlan plan;
  plan.message = std::move(message);
  plan.exit_status = status;
  return plan;
}

}  // namespace

std::string no_window_icon_on(std::string_view platform) {
  return "the live window icon needs X11 or Wayland, and Qt's platform " + quoted_name(platform) +
         " (QT_QPA_PLATFORM) shows no window on a desktop; unset QT_QPA_PLATFORM, or use --tray "
         "for the icon in the system tray, --terminal to show it here, or --record PATH to write "
         "it to a file";
}

std::optional<std::string> wayland_icon_problem(WaylandAnswer answer, std::string_view display,
                                                std::chrono::milliseconds wait) {
  const std::string name = quoted_name(display.empty() ? "wayland-0" : display);
  switch (answer) {
    case WaylandAnswer::kTakesIcons:
      return std::nullopt;
    case WaylandAnswer::kNoIcons:
      return kNoToplevelIcons;
    case WaylandAnswer::kNoConnection:
      return "cannot connect to the Wayland display " + name + " (WAYLAND_DISPLAY)";
    case WaylandAnswer::kSilent:
      return "the Wayland display " + name + " does not answer: no reply within " +
             seconds_text(wait) + " (is its compositor stopped or hung?)";
  }
  return std::nullopt;
}

LaunchPlan plan_launch(const LaunchOptions& options, const LaunchFacts& facts) {
  const bool has_x11 = !facts.display.empty();
  const bool has_wayland = !facts.wayland_display.empty();
  const std::string_view platform = first_platform(facts.qt_platform);

  // 0. The waits the test suite asked for, if any: a mistake there is a usage error.
  Waits waits = default_waits();
  if (facts.test_waits) {
    if (const auto problem = read_test_waits(*facts.test_waits, waits)) {
      return end_with(std::string(kTestWaitsVariable) + " is " + quoted_name(*facts.test_waits) +
                          ": " + *problem,
                      2);
    }
  }

  // Room to run at all: with too few descriptors the libraries fail without saying why.
  if (facts.free_descriptors < kDescriptorsNeeded) {
    return end_with(
        "too few file descriptors: the limit on open files (ulimit -n) is " +
            std::to_string(facts.descriptor_limit) + " and leaves " +
            std::to_string(facts.free_descriptors) + " free, and fracticon needs " +
            std::to_string(kDescriptorsNeeded) + "; raise it to at least " +
            std::to_string(facts.descriptor_limit + kDescriptorsNeeded - facts.free_descriptors),
        1);
  }

  // 1. The way out: the one asked for, else the desktop if there is one, else this terminal.
  LaunchPlan plan;
  plan.waits = waits;
  if (options.output_given) {
    plan.output = options.output;
  } else if (has_x11 || has_wayland) {
    plan.output = Output::kDesktop;
  } else if (facts.out.terminal) {
    plan.output = Output::kTerminal;
  } else {
    return end_with(
        "no display (neither DISPLAY nor WAYLAND_DISPLAY is set) and standard output is not a "
        "terminal; use --record PATH to write the animation to a file (see --help)",
        1);
  }

  // The colour depth is the terminal view's alone; on a machine that chose the desktop for the
  // user, it would pass unnoticed.
  if (options.colours && plan.output != Output::kTerminal) {
    return end_with(
        "--colors goes with the terminal view only, and fracticon shows on the desktop here; add "
        "--terminal to show it in this terminal",
        2);
  }

  // 2. What that way out needs from the machine, and the Qt platform it runs on.
  switch (plan.output) {
    case Output::kDesktop:
      // The window icon is replaced through X11 wherever there is X11 (XWayland under a Wayland
      // desktop too); without it, on Wayland where the compositor takes toplevel icons, which only
      // the compositor can say.
      if (facts.qt_platform.empty()) {
        plan.qt_platform = has_x11 ? "xcb" : "wayland";  // the desktop has one or the other
        plan.ask_compositor_for_icons = !has_x11;
      } else {
        switch (kind_of(platform)) {
          case QtPlatform::kX11:
            break;
          case QtPlatform::kWayland:
            plan.ask_compositor_for_icons = true;
            break;
          case QtPlatform::kNoScreen:
          case QtPlatform::kOwnScreen:
            return end_with(no_window_icon_on(platform), 1);
          case QtPlatform::kUnknown:
            break;  // Qt says it has none such, or the run checks once Qt is up
        }
      }
      plan.tray_icon = options.tray_icon;
      plan.tell_if_shell_extension_off = in_gnome(facts.current_desktop);
      break;
    case Output::kTray:
      // The tray icon is D-Bus only, so it needs no display; the preview window opens on
      // whichever display there is (none: the tray icon alone).
      if (facts.qt_platform.empty()) {
        plan.qt_platform = has_x11 ? "xcb" : has_wayland ? "wayland" : "offscreen";
      } else if (kind_of(platform) == QtPlatform::kOwnScreen) {
        return end_with("the preview window of --tray cannot open on Qt's platform " +
                            quoted_name(platform) +
                            " (QT_QPA_PLATFORM), which takes a screen of its own; unset "
                            "QT_QPA_PLATFORM, or set it to xcb, wayland or offscreen",
                        1);
      }
      plan.tray_icon = true;
      plan.wait_for_tray = true;
      break;
    case Output::kTerminal:
      if (!facts.out.terminal) {
        return end_with("--terminal needs a terminal on standard output", 1);
      }
      if (!facts.term || facts.term->empty() || *facts.term == "dumb") {
        return end_with(std::string("the terminal view needs a terminal that shows colours and "
                                    "moves the cursor, and TERM is ") +
                            (facts.term && !facts.term->empty() ? "'dumb'" : "not set") +
                            "; use --record PATH to write the animation to a file",
                        1);
      }
      plan.half_blocks = facts.utf8_locale;
      plan.qt_platform = "offscreen";  // fonts, but no display needed
      plan.private_runtime_folder = true;
      break;
    case Output::kRecord:
      if (options.record.target.kind == RecordTarget::Kind::kRawStdout) {
        if (!facts.out.open) return end_with("cannot record to '-': standard output is closed", 1);
        if (facts.out.terminal) {
          return end_with(
              "not writing raw frames to a terminal: redirect standard output or give --record a "
              "file name",
              2);
        }
      }
      plan.ignore_pipe_signals = true;
      plan.qt_platform = "offscreen";
      plan.private_runtime_folder = true;
      plan.first_tick = options.record.start_tick;
      break;
  }
  if (options.fps) plan.frame_interval = 1.0 / *options.fps;
  if (plan.tray_icon) plan.tray_fps = options.tray_fps;
  // A rate the user chose is the window icon's too.
  const bool shows_windows = plan.output == Output::kDesktop || plan.output == Output::kTray;
  if (shows_windows && !options.fps && plasma5_session(facts)) {
    plan.window_icon_every = kPlasma5IconEvery;
  }

  // 3. What Qt and its libraries take from the environment besides the platform.
  const std::string_view qt_first = plan.qt_platform.empty() ? platform : plan.qt_platform;
  plan.check_x_display = shows_windows && has_x11 && kind_of(qt_first) == QtPlatform::kX11;
  plan.check_session_bus = shows_windows && kind_of(qt_first) != QtPlatform::kNoScreen;
  if (shows_windows && facts.qt_scale_factor && !facts.qt_scale_factor->empty() &&
      !usable_scale_factor(*facts.qt_scale_factor)) {
    return end_with("QT_SCALE_FACTOR is " + quoted_name(*facts.qt_scale_factor) +
                        ": Qt can scale the windows by a number above 0 and below 128 only",
                    1);
  }
  if (!facts.locale_found && !facts.fontconfig_language) plan.fontconfig_language = "C";
  return plan;
}

}  // namespace fracticon::platform

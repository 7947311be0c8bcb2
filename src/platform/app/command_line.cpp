/*
 * Turns the program's arguments into a CommandLine that holds either the options to run with, text
 * to print, or a one-line error with status 2. Arguments first pass through Qt's parser, then
 * through checks on the options as a set, and last through small parse functions that each turn
 * one value's text into a number, colour or depth. Those functions refuse a value by throwing
 * BadValue, which parse_command_line catches and turns into the same kind of usage error as its
 * own checks. Nothing here prints or ends the program; the caller gets the text and the status.
 */
#include "platform/app/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "fracticon_version.h"
#include "platform/messages/quoted_name.h"

namespace fracticon::platform {
namespace {

// Shown at the head of the --help text. The status 2 it promises for a usage error is the one set
// by fail() in parse_command_line, so the two must change together.
constexpr char kDescription[] =
    "A demo whose only output is its own application icon: a Julia-set fractal in a cycling\n"
    "palette with a line of text scrolling across it on a sine wave, redrawn 20 times a second.\n"
    "It shows in the taskbar and title bar of a small preview window and, where the desktop has\n"
    "a system tray, in the tray. Close the window (or press Esc or q) to quit; where a tray icon\n"
    "is shown, closing only hides the window: quit from the icon's menu.\n"
    "Without a display it shows in the terminal instead; --record writes the frames to a file.\n"
    "GNOME Shell 45 and later show the live icon in the dash and Alt-Tab only with fracticon's\n"
    "extension: gnome-extensions enable live-icon@fracticon (on Wayland, log out and in first).\n"
    "Exit status: 0 when it ends as asked, 2 for a usage error, 1 for any other failure.";

// usage_error puts "; " before this and a line break after it, so it carries no punctuation of its
// own.
constexpr char kUsageHint[] = "see fracticon --help";

// A value that is not what its option takes: a usage error with this message.
struct BadValue : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The whole of `text` as an integer of type T, or nothing.
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  // from_chars skips no white space and takes no plus sign, so " 5" and "+5" are errors, as are an
  // empty text and a number too big for T.
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A parse that stops early is no error to from_chars: "5x" gives 5 with `end` at the x.
  // Comparing `end` with the end of the text is what refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Numbers above INT_MAX already come back as nothing from whole_number, so only zero and negative
// ones are left to refuse here.
int parse_frames(const std::string& text) {
  const auto frames = whole_number<int>(text);
  if (!frames || *frames <= 0) {
    throw BadValue("--frames takes a whole number of frames from 1 to " + std::to_string(INT_MAX) +
                   ", not " + quoted_name(text));
  }
  return *frames;
}

// Converts a length into frames at 20 a second, to the nearest whole frame: 2.5 gives 50, and
// 0.025 gives 0.5, which rounds up to 1. 0.02 gives 0.4, which rounds to 0 and is refused.
int parse_seconds(const std::string& text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Worked out before the parse is checked, which does no harm: text that is no number leaves
  // `seconds` at 0.
  const double frames = std::round(seconds * 20.0);
  // from_chars also reads "inf" and "nan". Both comparisons with a NaN are false, so without
  // isfinite it would get past the range check and reach the cast.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      frames < 1.0 || frames > INT_MAX) {
    // round(s * 20) is from 1 to INT_MAX frames of 0.05 s exactly when s is in this range.
    throw BadValue("--seconds takes a number of seconds from 0.025 to 107374182.35 (1 to " +
                   std::to_string(INT_MAX) + " frames of 0.05 s), not " + quoted_name(text));
  }
  // The range check above has to come first, because casting a double that does not fit in an int
  // is undefined behaviour.
  return static_cast<int>(frames);
}

// The whole 32-bit range is allowed, negative readings included, so the type's own limits are the
// only range check.
std::int32_t parse_start_tick(const std::string& text) {
  const auto tick = whole_number<std::int32_t>(text);
  if (!tick) {
    throw BadValue("--start-tick takes a whole number from " + std::to_string(INT32_MIN) + " to " +
                   std::to_string(INT32_MAX) + ", not " + quoted_name(text));
  }
  return *tick;
}

Rgb parse_background(const std::string& text) {
  // The digits are checked before the conversion because from_chars would stop at the first bad
  // character and still leave a partial colour. "#202124" is refused for its seven characters, and
  // "fff" for its three.
  const bool six_hex_digits =
      text.size() == 6 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!six_hex_digits) {
    throw BadValue("--background takes a colour as six hex digits RRGGBB (e.g. 202124), not " +
                   quoted_name(text));
  }
  std::uint32_t colour = 0;
  // The result needs no check: six hex digits always parse and reach at most 0xFFFFFF. "202124"
  // becomes 0x202124, with red in the highest of the three bytes.
  std::from_chars(text.data(), text.data() + text.size(), colour, 16);
  return colour;
}

// colour_depth_named decides which names count; the message repeats them by hand and has to be
// kept in step with it.
ColourDepth parse_colors(const std::string& text) {
  const auto depth = colour_depth_named(text);
  if (!depth) throw BadValue("--colors takes 24bit, 256, 16 or 8, not " + quoted_name(text));
  return *depth;
}

// `option` serves only the error message, so that a bad --tray-fps value is reported under the
// option the user typed.
int parse_fps(const std::string& text, const char* option = "--fps") {
  const auto fps = whole_number<int>(text);
  if (!fps || *fps < 1 || *fps > 60) {
    throw BadValue(std::string(option) +
                   " takes a whole number of frames per second from 1 to 60, not " +
                   quoted_name(text));
  }
  return *fps;
}

// One line, always in the same form: what is wrong, then where to read more.
std::string usage_error(std::string what) {
  while (!what.empty() && what.back() == '.') what.pop_back();
  // Trailing full stops are gone by now, so the message runs straight on into the hint: "bad
  // value." becomes "fracticon: bad value; see fracticon --help".
  return "fracticon: " + what + "; " + kUsageHint + "\n";
}

// What is wrong with the options as typed, when Qt's parser refused them: an option it does not
// know, named as the user typed it (Qt names "-fps" as the letters f, p and s), or one whose value
// is missing or not wanted. Walks the arguments as the parser does: an option that takes a value
// takes the next argument whatever it is, a single dash starts short options run together, and
// "--" ends the options.
std::string refused_option(const QStringList& arguments,
                           const std::vector<const QCommandLineOption*>& options) {
  // Looks among long and short names alike and gives null for a name no option has. The pointers
  // belong to the caller.
  const auto find = [&](const QString& name) -> const QCommandLineOption* {
    for (const QCommandLineOption* option : options) {
      if (option->names().contains(name)) return option;
    }
    return nullptr;
  };
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1StringView("--")) break;
    // An argument without a dash, or a lone "-", is not an option and cannot be what is looked
    // for.
    if (!argument.startsWith(u'-') || argument.size() == 1) continue;
    const std::string typed = argument.toLatin1().toStdString();
    if (argument.startsWith(QLatin1StringView("--"))) {
      const qsizetype equals = argument.indexOf(u'=');
      // A length of -1 takes the rest of the argument. For "--fps=5" the equals sign is at 5, so
      // three characters from position 2 give "fps".
      const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
      const QCommandLineOption* option = find(name);
      const std::string shown = "--" + name.toLatin1().toStdString();
      if (option == nullptr) return "unknown option " + quoted_name(shown);
      const bool takes_value = !option->valueName().isEmpty();
      if (!takes_value && equals >= 0) return shown + " takes no value";
      // "--fps=" counts as having a value, an empty one, and is left for the value's own parse
      // function to refuse.
      if (takes_value && equals < 0) {
        if (i + 1 == arguments.size()) {
          return shown + " needs a value (" + option->valueName().toStdString() + ")";
        }
        // Steps over the value, so that one starting with a dash is not mistaken for an option.
        ++i;
      }
      continue;
    }
    // Short options run together: each letter must be one, and only the last may take a value.
    for (qsizetype letter = 1; letter < argument.size(); ++letter) {
      const QCommandLineOption* option = find(argument.mid(letter, 1));
      // Names the whole argument rather than the letter: "-fps" fails at its f but is reported as
      // "-fps".
      if (option == nullptr) return "unknown option " + quoted_name(typed);
    }
  }
  // Empty means the walk found nothing wrong; the caller then falls back on Qt's own error text.
  return {};
}

}  // namespace

// The order of the checks decides which message wins: Qt's parse, a forgotten record path, stray
// arguments, repeated options, then --help, --version and --autostart, and only then the remaining
// values and combinations.
CommandLine parse_command_line(int argc, char** argv) {
  // Latin-1 maps every byte to one character and back, so values come out of the parser with the
  // bytes they went in with (option names are ASCII either way).
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLatin1(argv[i]);
  // With an argc of 0 the list is empty, and the assignment to arguments[0] below would be out of
  // bounds. Slot 0 holds the program's name, which the walk in refused_option skips.
  if (arguments.isEmpty()) arguments << QStringLiteral("fracticon");
  arguments[0] = QStringLiteral("fracticon");
  const auto bytes = [](const QString& text) { return text.toLatin1().toStdString(); };

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  const QCommandLineOption help_option(QStringList{"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version_option(QStringList{"v", "version"},
                                          "Show the version and exit.");
  const QCommandLineOption terminal_option(
      "terminal",
      "Show the animation in this terminal instead of a window (the default when neither DISPLAY "
      "nor WAYLAND_DISPLAY is set and standard output is a terminal), in as many colours as "
      "COLORTERM and terminfo say it shows. q or Esc quits.");
  // The last argument names the value. Having such a name is what makes an option take a value,
  // both for Qt and for refused_option.
  const QCommandLineOption colors_option(
      "colors",
      "With the terminal view: how many colours the terminal shows, overriding what COLORTERM "
      "and terminfo say: 24bit, 256 (the 6x6x6 cube and the grey ramp), 16 or 8.",
      "n");
  const QCommandLineOption tray_option(
      "tray",
      "Show the icon in the system tray only: no window at start; the tray icon opens the preview "
      "(a click on it, on GNOME a double click, or its menu's \"Show preview\"). Works on Wayland "
      "desktops without XWayland too. Fails when no tray is "
      "running.");
  const QCommandLineOption no_tray_option(
      "no-tray", "Do not put the icon into the system tray; the window icon only.");
  const QCommandLineOption fps_option(
      "fps",
      "Frames per second of the live views, from 1 to 60 (default 20). The animation keeps its "
      "speed and is only sampled less or more often. A lower rate saves the desktop work: every "
      "new icon makes docks and panels repaint, and some trays show only a few changes a second. "
      "Without it, in a KDE Plasma 5 session (whose task manager cross-fades each change) the "
      "window icon changes 4 times a second, so the task manager, the title bar and Alt-Tab show "
      "at most that, while the preview shows every frame; with it the window icon changes with "
      "every frame.",
      "n");
  const QCommandLineOption tray_fps_option(
      "tray-fps",
      "Frames per second of the tray icon, from 1 to 60 and at most the frame rate (--fps). By "
      "default the tray icon changes with every frame, except in trays that show only a few "
      "changes a second cleanly: KDE Plasma's (Plasma 5 cross-fades each change) and GNOME's "
      "AppIndicator extension get 4 a second. Frames are skipped; the animation keeps its speed.",
      "n");
  const QCommandLineOption record_option(
      "record",
      "Write the animation to <path> instead of showing it, as fast as the machine allows, then "
      "exit. '-' or a name ending in .rgba: raw frames of 128x128 premultiplied RGBA, 65536 bytes "
      "each, no header. A name ending in .gif: an animated GIF that loops forever. A name with one "
      "integer field ending in .png, such as frame-%04d.png: one PNG per frame with straight "
      "alpha, numbered from 0. The clock is simulated, so the same options give the same bytes. "
      "Recordings always have 20 frames a second.",
      "path");
  const QCommandLineOption frames_option(
      "frames", "With --record: how many frames, 20 a second (default 200).", "n");
  const QCommandLineOption seconds_option(
      "seconds", "With --record: how long, in seconds; makes round(s * 20) frames.", "s");
  const QCommandLineOption start_tick_option(
      "start-tick",
      "With --record: the clock reading, in milliseconds, of the first frame (default 55200, where "
      "the live animation starts); each further frame is 50 ms later. The text scrolls into view "
      "from about 57600.",
      "t");
  const QCommandLineOption background_option(
      "background",
      "With --record to a GIF: the colour frames are laid onto, as six hex digits (default "
      "000000).",
      "rrggbb");
  const QCommandLineOption autostart_option(
      "autostart",
      "Start the tray icon at login (on), or not (off), as the tray menu's \"Start at login\" "
      "does: writes or removes ~/.config/autostart/fracticon.desktop (in XDG_CONFIG_HOME when "
      "set), "
      "says what it did in one line, and exits.",
      "on|off");
  // The one list behind registration, refused_option and the check for repeats, so a new option
  // must be added here to be recognised at all.
  const std::vector<const QCommandLineOption*> all_options = {
      &help_option,    &version_option,    &terminal_option,   &colors_option,   &tray_option,
      &no_tray_option, &fps_option,        &tray_fps_option,   &record_option,   &frames_option,
      &seconds_option, &start_tick_option, &background_option, &autostart_option};
  for (const QCommandLineOption* option : all_options) parser.addOption(*option);

  CommandLine result;
  // Returns a copy of `result`. Its `options` are assigned only just before a successful return,
  // so a failure never carries half-read options.
  const auto fail = [&result](std::string what) {
    result.exit_status = 2;
    result.err = usage_error(std::move(what));
    return result;
  };
  // parse() only reports a failure, whereas QCommandLineParser::process() would print the message
  // and end the program itself.
  if (!parser.parse(arguments)) {
    const std::string refused = refused_option(arguments, all_options);
    return fail(refused.empty() ? bytes(parser.errorText()) : refused);
  }
  // "--record --frames 5" takes "--frames" as the path: almost certainly a forgotten path, which
  // would otherwise show only as an unexpected "5".
  if (parser.isSet(record_option) &&
      parser.value(record_option).startsWith(QLatin1StringView("--"))) {
    const std::string path = bytes(parser.value(record_option));
    return fail("--record takes a path, not the option " + quoted_name(path) +
                " (for a file whose name starts with '--', write ./" + path + ")");
  }
  if (!parser.positionalArguments().isEmpty()) {
    return fail("unexpected argument " + quoted_name(bytes(parser.positionalArguments().first())));
  }
  const auto name = [](const QCommandLineOption* option) {
    // The long name comes last where an option has two, so messages say "--help" even when "-h"
    // was typed.
    return "--" + option->names().last().toStdString();
  };
  // Each option at most once: a second value would otherwise silently win over the first.
  const QStringList given = parser.optionNames();
  for (const QCommandLineOption* option : all_options) {
    // optionNames() lists every occurrence under the name typed, so "-h --help" counts as two uses
    // of one option.
    const auto times = std::count_if(given.begin(), given.end(), [option](const QString& seen) {
      return option->names().contains(seen);
    });
    if (times > 1) return fail(name(option) + " is given more than once");
  }
  // Answered before any value is read: "--help --fps 99" prints the help, while "--help extra" has
  // already failed as a usage error.
  if (parser.isSet(help_option)) {
    // Qt writes <executable_name> into the usage line while no QCoreApplication exists, so the
    // real name is put in here.
    result.out = parser.helpText()
                     .replace(QStringLiteral("<executable_name>"), QStringLiteral("fracticon"))
                     .toStdString();
    return result;
  }
  if (parser.isSet(version_option)) {
    result.out = std::string("fracticon ") + FRACTICON_VERSION + "\n";
    return result;
  }

  LaunchOptions options;
  const auto value = [&](const QCommandLineOption& option) { return bytes(parser.value(option)); };
  if (parser.isSet(autostart_option)) {
    const std::string choice = value(autostart_option);
    if (choice != "on" && choice != "off") {
      return fail("--autostart takes on or off, not " + quoted_name(choice));
    }
    // Repeats are ruled out by now, so --autostart accounts for exactly one entry and a second one
    // must be another option.
    if (given.size() > 1) return fail("--autostart goes alone");
    options.autostart = choice == "on";
    result.options = options;
    return result;
  }
  // From here on, both the checks and the parse functions report by throwing BadValue, and the
  // single handler at the end turns it into a usage error.
  try {
    const QCommandLineOption* ways_out[] = {&terminal_option, &tray_option, &record_option};
    const QCommandLineOption* chosen = nullptr;
    for (const QCommandLineOption* way : ways_out) {
      if (!parser.isSet(*way)) continue;
      // The pair is named in the order of the table, not as typed: "--record a.gif --tray" gives
      // "--tray and --record cannot be used together".
      if (chosen != nullptr)
        throw BadValue(name(chosen) + " and " + name(way) + " cannot be used together");
      chosen = way;
    }
    if (parser.isSet(no_tray_option) && chosen != nullptr) {
      throw BadValue(name(chosen) + " and --no-tray cannot be used together");
    }
    if (parser.isSet(frames_option) && parser.isSet(seconds_option)) {
      throw BadValue("--frames and --seconds cannot be used together");
    }
    if (parser.isSet(terminal_option)) options.output = LaunchOptions::Output::kTerminal;
    if (parser.isSet(tray_option)) options.output = LaunchOptions::Output::kTray;
    if (parser.isSet(record_option)) options.output = LaunchOptions::Output::kRecord;
    // Without one of the three, `output` keeps its default; this flag tells that apart from a way
    // out the user asked for.
    options.output_given = chosen != nullptr;
    options.tray_icon = !parser.isSet(no_tray_option);
    if (parser.isSet(fps_option)) {
      if (parser.isSet(record_option)) {
        throw BadValue("--fps goes with the live views only; recordings have 20 frames a second");
      }
      options.fps = parse_fps(value(fps_option));
    }
    if (parser.isSet(tray_fps_option)) {
      // Plain runs without a way out pass, as they may show a tray icon too.
      if (parser.isSet(terminal_option) || parser.isSet(record_option) ||
          parser.isSet(no_tray_option)) {
        throw BadValue("--tray-fps goes with the tray icon only");
      }
      options.tray_fps = parse_fps(value(tray_fps_option), "--tray-fps");
      // Needs --fps to have been read already. With the default of 20, "--tray-fps 30" alone is
      // refused, while "--fps 30 --tray-fps 30" passes because equal rates are allowed.
      const int fps = options.fps.value_or(kDefaultFps);
      if (*options.tray_fps > fps) {
        throw BadValue("--tray-fps " + std::to_string(*options.tray_fps) +
                       " is above the frame rate (" + std::to_string(fps) +
                       " a second; --fps sets it)");
      }
    }
    if (parser.isSet(colors_option)) {
      // --terminal itself is not demanded, since the terminal view can also come about by default
      // when there is no display.
      if (parser.isSet(tray_option) || parser.isSet(record_option) ||
          parser.isSet(no_tray_option)) {
        throw BadValue("--colors goes with the terminal view only");
      }
      options.colours = parse_colors(value(colors_option));
    }
    if (parser.isSet(record_option)) {
      const std::string path = value(record_option);
      try {
        options.record.target = parse_record_target(path);
      } catch (const std::invalid_argument& error) {
        // Rethrown as BadValue because the outer handler catches only that type; a plain
        // std::invalid_argument would escape parse_command_line.
        throw BadValue(error.what());
      }
      if (parser.isSet(frames_option)) options.record.frames = parse_frames(value(frames_option));
      if (parser.isSet(seconds_option)) {
        options.record.frames = parse_seconds(value(seconds_option));
      }
      if (parser.isSet(start_tick_option)) {
        options.record.start_tick = parse_start_tick(value(start_tick_option));
      }
      if (parser.isSet(background_option)) {
        // Relies on the target having been parsed above, as its kind comes from the path.
        if (options.record.target.kind != RecordTarget::Kind::kGif) {
          throw BadValue("--background only goes with --record to a .gif file");
        }
        options.record.background = parse_background(value(background_option));
      }
    } else {
      for (const QCommandLineOption* option :
           {&frames_option, &seconds_option, &start_tick_option, &background_option}) {
        // Without --record these options are refused rather than ignored, and their values are not
        // read: "--frames x" is told that it needs --record, not that x is no number.
        if (parser.isSet(*option)) throw BadValue(name(option) + " only goes with --record");
      }
    }
  } catch (const BadValue& error) {
    return fail(error.what());
  }
  result.options = options;
  return result;
}

}  // namespace fracticon::platform

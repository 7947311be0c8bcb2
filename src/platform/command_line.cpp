/*
 * Turns argv into a CommandLine, which holds either options to run with or an exit status and the
 * text to print. Qt's parser splits the words and checks the option names; the small parse helpers
 * then convert the values and throw BadValue, which parse_command_line catches and turns into a
 * one-line message with status 2. Unknown options and stray words are refused first, then help and
 * version are answered, and only then are values and combinations checked. So --help wins over two
 * options that clash, but not over a misspelt one.
 */
#include "platform/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fracticon::platform {
namespace {

constexpr char kDescription[] =
    "A demo whose only output is its own application icon: a Julia-set fractal in a cycling\n"
    "palette with a line of text scrolling across it on a sine wave, redrawn 20 times a second.\n"
    "It shows in the taskbar and title bar of a small preview window (close the window or press\n"
    "Esc or q to quit) and in the system tray, where there is one (a click shows or hides the\n"
    "preview; closing the preview then hides it, and the tray icon's menu has Quit). Without a\n"
    "display it shows in the terminal instead; --record writes the frames to a file.";

QString usage_hint() { return QStringLiteral("Try 'fracticon --help' for more information."); }

// A value that is not what its option takes: a usage error with this message.
struct BadValue : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The whole of `text` as an integer of type T, or nothing.
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  // std::from_chars skips no leading space, takes no plus sign and reports a number too large for
  // T as an error. It stops without complaint at the first character that does not fit, so the end
  // is compared too: "12x" reads as 12 with the end at the x, and gives nothing.
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int parse_frames(const std::string& text) {
  const auto frames = whole_number<int>(text);
  // A number beyond INT_MAX already fails in whole_number, so one test and one message cover bad
  // text, overflow, zero and negative numbers.
  if (!frames || *frames <= 0) {
    throw BadValue("--frames takes a whole number of frames from 1 to " + std::to_string(INT_MAX) +
                   ", not '" + text + "'");
  }
  return *frames;
}

int parse_seconds(const std::string& text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Rounds to the nearest whole frame at 20 a second: "0.03" is 0.6 and makes 1 frame, "0.02" is
  // 0.4, makes 0 and is refused. When the text did not read, seconds is still 0, so this is
  // harmless before the check.
  const double frames = std::round(seconds * 20.0);
  // from_chars also accepts "inf" and "nan", and a NaN passes both range comparisons, hence
  // isfinite. The upper bound has to be tested while the count is still a double, because
  // converting one that does not fit an int is undefined.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      frames < 1.0 || frames > INT_MAX) {
    throw BadValue(
        "--seconds takes a number of seconds that makes at least one frame of 0.05 s, "
        "not '" +
        text + "'");
  }
  return static_cast<int>(frames);
}

// Negative readings are allowed: any value that fits 32 signed bits is taken.
std::int32_t parse_start_tick(const std::string& text) {
  const auto tick = whole_number<std::int32_t>(text);
  if (!tick) {
    throw BadValue("--start-tick takes a whole number from " + std::to_string(INT32_MIN) + " to " +
                   std::to_string(INT32_MAX) + ", not '" + text + "'");
  }
  return *tick;
}

Rgb parse_background(const std::string& text) {
  // The length and the digits are checked by hand because from_chars would accept a shorter
  // number. A leading '#' is refused as well.
  const bool six_hex_digits =
      text.size() == 6 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!six_hex_digits) {
    throw BadValue("--background takes a colour as six hex digits RRGGBB (e.g. 202124), not '" +
                   text + "'");
  }
  std::uint32_t colour = 0;
  // Six hex digits fit in 24 bits, so this cannot fail and its result is not looked at. "202124"
  // becomes 0x202124, with red in the highest of the three bytes.
  std::from_chars(text.data(), text.data() + text.size(), colour, 16);
  return colour;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // The parser takes the first word as the program's name and skips it, so there must be one even
  // when argc is 0.
  if (arguments.isEmpty()) arguments << QStringLiteral("fracticon");
  arguments[0] = QStringLiteral("fracticon");

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  // Help and version are ordinary options to parse(), which acts on neither; the isSet checks
  // further down do.
  const QCommandLineOption help_option(QStringList{"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version_option(QStringList{"v", "version"},
                                          "Show the version and exit.");
  const QCommandLineOption terminal_option(
      "terminal",
      "Show the animation in this terminal, in 24-bit colour, instead of a window (the default "
      "when neither DISPLAY nor WAYLAND_DISPLAY is set and standard output is a terminal). q or "
      "Esc quits.");
  const QCommandLineOption record_option(
      "record",
      "Write the animation to <path> instead of showing it, as fast as the machine allows, then "
      "exit. '-' or a name ending in .rgba: raw frames of 128x128 premultiplied RGBA, 65536 bytes "
      "each, no header. A name ending in .gif: an animated GIF that loops forever. A name with one "
      "integer field ending in .png, such as frame-%04d.png: one PNG per frame with straight "
      "alpha, numbered from 0. The clock is simulated, so the same options give the same bytes.",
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
  // wiring: tray
  const QCommandLineOption tray_option(
      "tray",
      "Show the animation in the system tray only: no window at start, a click on the tray icon "
      "opens the preview. Ends with status 1 if no tray host answers within 2 s. Works on Wayland "
      "desktops without X11 too (such as a bar with a tray).");
  const QCommandLineOption no_tray_option("no-tray",
                                          "Show no tray icon, only the window and its icon.");
  // Help lists the options in the order they are added. An option declared above but not added
  // here would be refused as unknown.
  parser.addOption(help_option);
  parser.addOption(version_option);
  parser.addOption(terminal_option);
  parser.addOption(record_option);
  parser.addOption(frames_option);
  parser.addOption(seconds_option);
  parser.addOption(start_tick_option);
  parser.addOption(background_option);
  parser.addOption(tray_option);     // wiring: tray
  parser.addOption(no_tray_option);  // wiring: tray

  // Starts with no options and status 0. Each early return below is therefore an exit, and help
  // and version need not set the status.
  CommandLine result;
  // Every usage error is one line.
  if (!parser.parse(arguments)) {
    // parse() only returns false and keeps its message for errorText(); process() would print and
    // end the program itself.
    result.exit_status = 2;
    result.err = ("fracticon: " + parser.errorText() + " " + usage_hint() + "\n").toStdString();
    return result;
  }
  // No option-free words are accepted, so "fracticon out.gif" ends here instead of starting the
  // window. Only the first such word is named.
  if (!parser.positionalArguments().isEmpty()) {
    result.exit_status = 2;
    result.err = ("fracticon: unexpected argument '" + parser.positionalArguments().first() +
                  "'. " + usage_hint() + "\n")
                     .toStdString();
    return result;
  }
  if (parser.isSet(help_option)) {
    // Application parses the command line before it creates QGuiApplication, and without an
    // application object Qt puts this placeholder where the program's name belongs.
    result.out = parser.helpText()
                     .replace(QStringLiteral("<executable_name>"), QStringLiteral("fracticon"))
                     .toStdString();
    return result;
  }
  if (parser.isSet(version_option)) {
    result.out = std::string("fracticon ") + FRACTICON_VERSION + "\n";
    return result;
  }

  // Filled apart from `result` and copied over only at the end, so an error halfway leaves
  // result.options empty and the caller sees an exit.
  LaunchOptions options;
  // Goes back through the encoding that argv was decoded with, as the parse helpers take byte
  // strings.
  const auto value = [&parser](const QCommandLineOption& option) {
    return parser.value(option).toLocal8Bit().toStdString();
  };
  try {
    // Both would set options.output, and the recording block, which comes later, would silently
    // win.
    if (parser.isSet(terminal_option) && parser.isSet(record_option)) {
      throw BadValue("--terminal and --record cannot be used together");
    }
    // wiring: tray
    if (parser.isSet(tray_option) && parser.isSet(no_tray_option)) {
      throw BadValue("--tray and --no-tray cannot be used together");
    }
    // Tries the four pairs of a tray option with another way out; the first pair found set is
    // named, such as "--tray and --record".
    for (const QCommandLineOption* tray : {&tray_option, &no_tray_option}) {
      for (const QCommandLineOption* other : {&terminal_option, &record_option}) {
        if (parser.isSet(*tray) && parser.isSet(*other)) {
          throw BadValue("--" + tray->names().first().toStdString() + " and --" +
                         other->names().first().toStdString() + " cannot be used together");
        }
      }
    }
    if (parser.isSet(tray_option)) {
      options.tray = LaunchOptions::Tray::kOnly;
      options.output_given = true;  // the desktop, even where the default would be the terminal
    }
    // Leaves output_given alone, unlike --tray: a run without a display may still fall back to the
    // terminal.
    if (parser.isSet(no_tray_option)) options.tray = LaunchOptions::Tray::kOff;
    // Both set record.frames. This is tested before --record is looked at, so the pair gets this
    // message even without a recording.
    if (parser.isSet(frames_option) && parser.isSet(seconds_option)) {
      throw BadValue("--frames and --seconds cannot be used together");
    }
    if (parser.isSet(terminal_option)) {
      options.output = LaunchOptions::Output::kTerminal;
      options.output_given = true;
    }
    if (parser.isSet(record_option)) {
      options.output = LaunchOptions::Output::kRecord;
      options.output_given = true;
      try {
        options.record.target = parse_record_target(value(record_option));
      } catch (const std::invalid_argument& error) {
        // The outer handler catches only BadValue, which derives from std::invalid_argument; the
        // plain base class would escape from this function.
        throw BadValue(error.what());
      }
      // Options that are not given keep the defaults from RecordOptions: 200 frames, first tick
      // 55200, black.
      if (parser.isSet(frames_option)) options.record.frames = parse_frames(value(frames_option));
      if (parser.isSet(seconds_option)) {
        options.record.frames = parse_seconds(value(seconds_option));
      }
      if (parser.isSet(start_tick_option)) {
        options.record.start_tick = parse_start_tick(value(start_tick_option));
      }
      if (parser.isSet(background_option)) {
        options.record.background = parse_background(value(background_option));
      }
    } else {
      // Without a recording these four would have no effect, so they are refused; the first one
      // set, in this order, is named.
      for (const QCommandLineOption* option :
           {&frames_option, &seconds_option, &start_tick_option, &background_option}) {
        if (parser.isSet(*option)) {
          throw BadValue("--" + option->names().first().toStdString() + " only goes with --record");
        }
      }
    }
  } catch (const BadValue& error) {
    result.exit_status = 2;
    result.err = std::string("fracticon: ") + error.what() + "\n";
    return result;
  }
  result.options = options;
  return result;
}

}  // namespace fracticon::platform

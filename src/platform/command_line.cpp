#include "platform/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

namespace fracticon::platform {
namespace {

constexpr char kDescription[] =
    "A demo whose only output is its own application icon: a Julia-set fractal in a cycling\n"
    "palette with a line of text scrolling across it on a sine wave, redrawn 20 times a second.\n"
    "It shows in the taskbar and title bar of a small preview window.\n"
    "Close the window or press Esc or q to quit.";

QString usage_hint() { return QStringLiteral("Try 'fracticon --help' for more information."); }

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (arguments.isEmpty()) arguments << QStringLiteral("fracticon");
  arguments[0] = QStringLiteral("fracticon");

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  const QCommandLineOption help_option(QStringList{"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version_option(QStringList{"v", "version"},
                                          "Show the version and exit.");
  parser.addOption(help_option);
  parser.addOption(version_option);

  CommandLine result;
  if (!parser.parse(arguments)) {
    result.exit_status = 2;
    result.err = ("fracticon: " + parser.errorText() + "\n" + usage_hint() + "\n").toStdString();
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.exit_status = 2;
    result.err = ("fracticon: unexpected argument '" + parser.positionalArguments().first() +
                  "'\n" + usage_hint() + "\n")
                     .toStdString();
    return result;
  }
  if (parser.isSet(help_option)) {
    result.out = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("fracticon")).toStdString();
    return result;
  }
  if (parser.isSet(version_option)) {
    result.out = std::string("fracticon ") + FRACTICON_VERSION + "\n";
    return result;
  }
  result.options = LaunchOptions{};
  return result;
}

}  // namespace fracticon::platform

/*
 * Calls parse_command_line in-process on invented argument lists and checks the four parts of what
 * comes back: options, exit_status, out and err. The parse helper turns a list of strings into the
 * argc and argv that the parser takes. Help and version must answer with text in out, status 0 and
 * no options. A table covers the rest: a row either carries a predicate that the resulting
 * LaunchOptions must meet, or a fragment of the one-line usage error that must come with status 2.
 */
#include "platform/app/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fracticon_version.h"

namespace fracticon::platform {
namespace {

// Builds an argument array of the shape main receives and parses it. The list is taken by value
// because the program name is put in front of it and the parser is handed writable pointers into
// its strings.
CommandLine parse(std::vector<std::string> arguments) {
  // This has to come before any pointer is taken: inserting moves the strings, and a short string
  // usually keeps its characters inside itself, so earlier pointers would dangle.
  arguments.insert(arguments.begin(), "fracticon");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The language promises that argv[argc] is null, so the array ends with a null that the count
  // leaves out. For {"--help"} argc is 2 and the array has three entries.
  argv.push_back(nullptr);
  // The strings die when this function returns, while the tests read the result afterwards.
  // Whatever CommandLine holds must therefore be its own copy and not a pointer into argv.
  return parse_command_line(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLine, HelpNamesEveryOptionAndEndsTheProgramWell) {
  for (const char* flag : {"--help", "-h"}) {
    const CommandLine result = parse({flag});
    // Help and a usage error both leave options empty, so only exit_status tells them apart: 0
    // here, 2 for an error.
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.err.empty());
    // Searching backwards from position 0 can match only at position 0, which makes this a test of
    // how the text starts.
    EXPECT_EQ(result.out.rfind("Usage: fracticon [options]", 0), 0u) << result.out;
    // The list is kept by hand: an option added to the parser is checked against the help text
    // only once it is named here too.
    for (const char* option : {"--help", "--version", "--terminal", "--tray", "--no-tray", "--fps",
                               "--tray-fps", "--record", "--frames", "--seconds", "--start-tick",
                               "--background", "--colors", "--autostart"}) {
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
  }
}

TEST(CommandLine, VersionIsOneLine) {
  const CommandLine result = parse({"--version"});
  EXPECT_FALSE(result.options);
  EXPECT_EQ(result.exit_status, 0);
  // The whole text is compared, so a second line or a lost newline fails as well as a wrong
  // version.
  EXPECT_EQ(result.out, std::string("fracticon ") + FRACTICON_VERSION + "\n");
}

using Output = LaunchOptions::Output;

// Every value rule and every combination rule, as the user meets them.
TEST(CommandLine, TakesGoodValuesAndRefusesTheRestInOneForm) {
  struct Case {
    std::vector<std::string> arguments;
    // For a good command line: what it must give. For a usage error: nothing, and `message` is part
    // of the one line.
    std::function<bool(const LaunchOptions&)> gives;
    // Not read when gives is set. A row that expects a refusal must fill it in, since an empty
    // fragment is found in any line.
    std::string message;
  };
  // Puts a recording in front of the options under test, because several are refused without one;
  // the .gif name lets --background through as well. record({"--frames", "3"}) is parsed as
  // fracticon --record x.gif --frames 3.
  const auto record = [](std::vector<std::string> more) {
    more.insert(more.begin(), {"--record", "x.gif"});
    return more;
  };
  // The seconds rows follow from frames of 0.05 s: 1.5 gives 30 frames, 0.025 is half a frame and
  // counts as 1, and 0.02 is 0.4 of a frame and is refused. At the top, 107374182.35 gives
  // 2147483647 frames, the largest signed 32-bit value, and 107374182.4 would be one more. In the
  // row with --frames x and then --frames 1, the repeat is reported rather than the bad value.
  const Case cases[] = {
      // Nothing given leaves the way out to the machine.
      {{}, [](auto& o) { return !o.output_given && o.tray_icon && !o.fps && !o.tray_fps; }, ""},
      // Unknown options, named as typed, and stray arguments.
      {{"--bogus"}, nullptr, "fracticon: unknown option '--bogus'; see"},
      {{"--bogus=3"}, nullptr, "fracticon: unknown option '--bogus'; see"},
      {{"-fps", "5"}, nullptr, "fracticon: unknown option '-fps'; see"},
      {{"-x"}, nullptr, "fracticon: unknown option '-x'; see"},
      {{"-hx"}, nullptr, "fracticon: unknown option '-hx'; see"},
      {{"--tray", "--trya"}, nullptr, "fracticon: unknown option '--trya'; see"},
      // A value that looks like an option is a value, and an unknown option after it is named.
      {{"--record", "-", "--frame", "3"}, nullptr, "unknown option '--frame'"},
      {{"--tray=yes"}, nullptr, "--tray takes no value"},
      {{"picture.png"}, nullptr, "unexpected argument 'picture.png'"},
      {{"--", "--bogus"}, nullptr, "unexpected argument '--bogus'"},
      // Frames and seconds.
      {record({"--frames", "3"}), [](auto& o) { return o.record.frames == 3; }, ""},
      {record({"--frames", "2147483647"}), [](auto& o) { return o.record.frames == 2147483647; },
       ""},
      {record({"--frames", "0"}), nullptr, "--frames takes a whole number"},
      {record({"--frames", "-1"}), nullptr, "--frames takes"},
      {record({"--frames", "3x"}), nullptr, "not '3x'"},
      {record({"--frames", "2147483648"}), nullptr, "--frames takes"},
      {record({"--frames", "2.5"}), nullptr, "--frames takes"},
      {{"--record"}, nullptr, "--record needs a value (path)"},
      {record({"--seconds", "1.5"}), [](auto& o) { return o.record.frames == 30; }, ""},
      {record({"--seconds", "0.025"}), [](auto& o) { return o.record.frames == 1; }, ""},
      {record({"--seconds", "0.02"}), nullptr, "from 0.025 to 107374182.35"},
      {record({"--seconds", "107374182.35"}), [](auto& o) { return o.record.frames == 2147483647; },
       ""},
      {record({"--seconds", "107374182.4"}), nullptr,
       "from 0.025 to 107374182.35 (1 to 2147483647 frames of 0.05 s)"},
      {record({"--seconds", "nan"}), nullptr, "--seconds takes"},
      {record({"--seconds", "inf"}), nullptr, "--seconds takes"},
      {record({"--seconds", "1e10"}), nullptr, "--seconds takes"},
      {record({"--seconds", "-1"}), nullptr, "--seconds takes"},
      {record({"--seconds", "1s"}), nullptr, "--seconds takes"},
      {record({"--frames", "3", "--seconds", "1"}), nullptr, "cannot be used together"},
      // The start tick covers the whole signed 32-bit range.
      {record({"--start-tick", "-2147483648"}),
       [](auto& o) { return o.record.start_tick == INT32_MIN; }, ""},
      {record({"--start-tick", "2147483648"}), nullptr, "--start-tick takes"},
      {record({"--start-tick", "12abc"}), nullptr, "--start-tick takes"},
      {record({"--start-tick", "-2147483649"}), nullptr, "--start-tick takes"},
      // The background is for GIFs only.
      {record({"--background", "20212A"}), [](auto& o) { return o.record.background == 0x20212A; },
       ""},
      {record({"--background", "20212"}), nullptr, "six hex digits"},
      {record({"--background", "gggggg"}), nullptr, "six hex digits"},
      {record({"--background", "#123456"}), nullptr, "six hex digits"},
      {record({"--background", "1234567"}), nullptr, "six hex digits"},
      {{"--record", "x.rgba", "--background", "202124"},
       nullptr,
       "only goes with --record to a .gif"},
      {{"--record", "-", "--background", "202124"}, nullptr, "only goes with --record to a .gif"},
      // Options that only go with something.
      {{"--frames", "3"}, nullptr, "--frames only goes with --record"},
      {{"--start-tick", "0"}, nullptr, "--start-tick only goes with --record"},
      {{"--background", "000000"}, nullptr, "--background only goes with --record"},
      {{"--terminal", "--background", "ffffff"}, nullptr, "--background only goes with --record"},
      {record({"--fps", "10"}), nullptr, "--fps goes with the live views only"},
      // The ways out.
      {{"--terminal"}, [](auto& o) { return o.output_given && o.output == Output::kTerminal; }, ""},
      {{"--tray"}, [](auto& o) { return o.output_given && o.output == Output::kTray; }, ""},
      {{"--no-tray"}, [](auto& o) { return !o.output_given && !o.tray_icon; }, ""},
      {{"--terminal", "--record", "x.gif"}, nullptr, "--terminal and --record cannot be used"},
      {{"--tray", "--terminal"}, nullptr, "--terminal and --tray cannot be used together"},
      {{"--tray", "--record", "x.gif"}, nullptr, "--tray and --record cannot be used together"},
      {{"--no-tray", "--terminal"}, nullptr, "--terminal and --no-tray cannot be used together"},
      {{"--no-tray", "--record", "-"}, nullptr, "--record and --no-tray cannot be used together"},
      {{"--tray", "--no-tray"}, nullptr, "--tray and --no-tray cannot be used together"},
      // The live frame rate.
      {{"--fps", "1"}, [](auto& o) { return o.fps == 1; }, ""},
      {{"--terminal", "--fps", "60"}, [](auto& o) { return o.fps == 60; }, ""},
      {{"--fps", "0"}, nullptr, "--fps takes a whole number of frames per second from 1 to 60"},
      {{"--fps", "61"}, nullptr, "--fps takes"},
      {{"--fps", "2.5"}, nullptr, "--fps takes"},
      // The tray icon's own rate: at most the frame rate, and only where there is a tray icon.
      {{"--tray-fps", "4"}, [](auto& o) { return o.tray_fps == 4 && !o.fps; }, ""},
      {{"--tray", "--fps", "30", "--tray-fps", "30"}, [](auto& o) { return o.tray_fps == 30; }, ""},
      {{"--tray-fps", "21"}, nullptr, "--tray-fps 21 is above the frame rate (20 a second"},
      {{"--fps", "5", "--tray-fps", "6"}, nullptr, "--tray-fps 6 is above the frame rate (5 a"},
      {{"--tray-fps", "0"}, nullptr, "--tray-fps takes a whole number of frames per second from 1"},
      {{"--tray-fps", "x"}, nullptr, "--tray-fps takes"},
      {{"--no-tray", "--tray-fps", "2"}, nullptr, "--tray-fps goes with the tray icon only"},
      {{"--terminal", "--tray-fps", "2"}, nullptr, "--tray-fps goes with the tray icon only"},
      {record({"--tray-fps", "2"}), nullptr, "--tray-fps goes with the tray icon only"},
      // Each option once.
      {record({"--frames", "2", "--frames", "3"}), nullptr, "--frames is given more than once"},
      {record({"--frames", "x", "--frames", "1"}), nullptr, "--frames is given more than once"},
      {{"--record", "-", "--record", "x.gif"}, nullptr, "--record is given more than once"},
      {{"--terminal", "--terminal"}, nullptr, "--terminal is given more than once"},
      // A forgotten path.
      {{"--record", "--frames", "5"}, nullptr, "--record takes a path, not the option '--frames'"},
      {{"--record", "./--frames.gif"},
       [](auto& o) { return o.record.target.path == "./--frames.gif"; },
       ""},
      // Paths keep their bytes, and messages show them escaped.
      {{"--record", "\xff.gif"}, [](auto& o) { return o.record.target.path == "\xff.gif"; }, ""},
      {{"--record", "\xe9t\xe9.rgba"},
       [](auto& o) { return o.record.target.path == "\xe9t\xe9.rgba"; },
       ""},
      {{"--record", "f-%d-\xff.png"},
       [](auto& o) { return o.record.target.frame_path(7) == "f-7-\xff.png"; },
       ""},
      {record({"--frames", "1\n2"}), nullptr, "not '1\\n2'"},
      {{"--record", "x.jpg\033[2J"}, nullptr, "\\x1b"},
      // The login entry, alone.
      {{"--autostart", "on"}, [](auto& o) { return o.autostart == true; }, ""},
      {{"--autostart", "off"}, [](auto& o) { return o.autostart == false; }, ""},
      {{"--autostart", "yes"}, nullptr, "--autostart takes on or off, not 'yes'"},
      {{"--autostart"}, nullptr, "--autostart needs a value (on|off)"},
      {{"--autostart", "on", "--tray"}, nullptr, "--autostart goes alone"},
      {{"--terminal"}, [](auto& o) { return !o.autostart; }, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += argument + " ";
    // The trace lasts until the end of this pass of the loop and adds the command line to each
    // failure reported in it; without it a failure would not say which row it came from.
    SCOPED_TRACE(line);
    const CommandLine result = parse(c.arguments);
    // A std::function made from nullptr is empty and tests false, so this picks the kind of row.
    if (c.gives) {
      // An assertion that ends the test, unlike the others here, because the next line
      // dereferences options. The rows after a failure at this point do not run.
      ASSERT_TRUE(result.options) << result.err;
      EXPECT_TRUE(c.gives(*result.options));
      EXPECT_TRUE(result.err.empty()) << result.err;
      continue;
    }
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(result.err.rfind("fracticon: ", 0), 0u) << result.err;
    // The fragment may stand anywhere in the line, so a row can give just the part that matters to
    // it, such as "not '3x'".
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    const std::string hint = "; see fracticon --help\n";
    // Checks that the line ends with the hint, which is 23 characters long: in a line of 80 it
    // must start at 57, and 80 - 57 = 23. If the hint is absent, rfind gives the largest size
    // value and the difference wraps round to 81.
    EXPECT_EQ(result.err.size() - result.err.rfind(hint), hint.size()) << result.err;
    // The first newline must also be the last character, so a newline inside an argument has to be
    // shown escaped. An empty err would pass here, as both sides become the same largest value,
    // but it fails the prefix check above.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    // The row with an escape character in its path depends on this: printed raw, those bytes would
    // act on the user's terminal instead of being shown.
    EXPECT_EQ(result.err.find('\033'), std::string::npos) << "no raw escapes";
  }
}

}  // namespace
}  // namespace fracticon::platform

#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fracticon::platform {
namespace {

CommandLine parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "fracticon");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLine, HelpNamesEveryOptionAndEndsTheProgramWell) {
  for (const char* flag : {"--help", "-h"}) {
    const CommandLine result = parse({flag});
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.err.empty());
    EXPECT_EQ(result.out.rfind("Usage: fracticon [options]", 0), 0u) << result.out;
    for (const char* option :
         {"--help", "--version", "--terminal", "--record", "--frames", "--seconds", "--start-tick",
          "--background", "--tray", "--no-tray"}) {
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
  }
}

TEST(CommandLine, VersionIsOneLine) {
  const CommandLine result = parse({"--version"});
  EXPECT_FALSE(result.options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, std::string("fracticon ") + FRACTICON_VERSION + "\n");
}

TEST(CommandLine, UnknownOptionsAndStrayArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const Case cases[] = {{{"--bogus"}, "bogus"}, {{"-x"}, "x"}, {{"picture.png"}, "picture.png"}};
  for (const Case& c : cases) {
    const CommandLine result = parse(c.arguments);
    EXPECT_FALSE(result.options) << c.named;
    EXPECT_EQ(result.exit_status, 2) << c.named;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(result.err.rfind("fracticon: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
}

TEST(CommandLine, NothingGivenLeavesTheWayOutToTheMachine) {
  const CommandLine result = parse({});
  ASSERT_TRUE(result.options);
  EXPECT_FALSE(result.options->output_given);
}

TEST(CommandLine, TrayOptionsChooseTheTrayIconOfTheDesktop) {
  using Tray = LaunchOptions::Tray;
  struct Case {
    std::vector<std::string> arguments;
    Tray tray;
    bool output_given;  // --tray means the desktop even without a display
  };
  const Case cases[] = {{{}, Tray::kAlongside, false},
                        {{"--tray"}, Tray::kOnly, true},
                        {{"--no-tray"}, Tray::kOff, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "nothing" : c.arguments[0]);
    const CommandLine result = parse(c.arguments);
    ASSERT_TRUE(result.options);
    EXPECT_EQ(result.options->tray, c.tray);
    EXPECT_EQ(result.options->output, LaunchOptions::Output::kDesktop);
    EXPECT_EQ(result.options->output_given, c.output_given);
  }
}

TEST(CommandLine, TrayOptionsWithAnotherWayOutOrEachOtherAreUsageErrors) {
  const std::vector<std::string> cases[] = {{"--tray", "--terminal"},
                                            {"--terminal", "--no-tray"},
                                            {"--tray", "--record", "out.gif"},
                                            {"--no-tray", "--record", "-"},
                                            {"--tray", "--no-tray"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    const CommandLine result = parse(arguments);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind("fracticon: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(arguments[0]), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(arguments[1]), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
}

}  // namespace
}  // namespace fracticon::platform

// The command line: what the user asked this run to do.
#pragma once

#include <optional>
#include <string>

namespace fracticon::platform {

struct LaunchOptions {
  // The ways a frame can leave the program.
  enum class Output { kDesktop };
  Output output = Output::kDesktop;
};

// Either options to run with, or an exit: text for stdout (help, version) or stderr (usage error).
struct CommandLine {
  std::optional<LaunchOptions> options;
  int exit_status = 0;
  std::string out;
  std::string err;
};

CommandLine parse_command_line(int argc, char** argv);

}  // namespace fracticon::platform

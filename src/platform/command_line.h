// The command line: what the user asked this run to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/pixel_conversion.h"
#include "platform/record_path.h"

namespace fracticon::platform {

// A recording: which frames, and where they go.
struct RecordOptions {
  RecordTarget target;
  int frames = 200;                 // 10 s at 20 frames a second
  std::int32_t start_tick = 55200;  // the live clock's first tick
  Rgb background = 0x000000;        // what GIF frames are laid onto
};

struct LaunchOptions {
  // The ways a frame can leave the program.
  enum class Output { kDesktop, kTerminal, kRecord };
  Output output = Output::kDesktop;
  // False when the command line named no way out: then whether there is a display or a terminal
  // decides.
  bool output_given = false;
  RecordOptions record;  // for kRecord
  // wiring: tray. For kDesktop: a tray icon beside the window (the default), the tray icon alone
  // (--tray), or no tray icon (--no-tray).
  enum class Tray { kAlongside, kOnly, kOff };
  Tray tray = Tray::kAlongside;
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

// The command line: what the user asked this run to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/pixels/pixel_conversion.h"
#include "platform/record/record_path.h"
#include "platform/terminal/terminal_colours.h"
#include "renderer/tick_clock.h"

namespace fracticon::platform {

// A recording: which frames, and where they go.
struct RecordOptions {
  RecordTarget target;
  int frames = 200;                      // 10 s at 20 frames a second
  std::int32_t start_tick = kFirstTick;  // the live clock's first tick
  Rgb background = 0x000000;             // what GIF frames are laid onto
};

// The live views' frames a second when the user chose no rate.
inline constexpr int kDefaultFps = 20;

struct LaunchOptions {
  // The ways a frame can leave the program.
  enum class Output {
    kDesktop,   // the window icon, with a preview window (and the tray icon where a tray runs)
    kTray,      // the tray icon only; the preview opens from the tray
    kTerminal,  // drawn in the terminal
    kRecord,    // written to a file
  };
  Output output = Output::kDesktop;
  // False when the command line named no way out: then whether there is a display or a terminal
  // decides.
  bool output_given = false;
  // With the desktop: false when the user asked for no tray icon (--no-tray).
  bool tray_icon = true;
  // Frames per second of a live view, when the user chose a rate (--fps).
  std::optional<int> fps;
  // The tray icon's own frames a second, when the user chose them (--tray-fps): at most the
  // frame rate, for every tray host alike.
  std::optional<int> tray_fps;
  // The terminal view's colours, when the user said how many the terminal shows (--colors).
  std::optional<ColourDepth> colours;
  RecordOptions record;  // for kRecord
  // --autostart on|off: the login entry is written or removed, and the program ends.
  std::optional<bool> autostart;
};

// Either options to run with, or an exit: text for stdout (help, version) or stderr (usage error).
struct CommandLine {
  std::optional<LaunchOptions> options;
  int exit_status = 0;
  std::string out;
  std::string err;
};

// Reads argv as it is: option values (the recording's path above all) keep their bytes exactly,
// whatever the locale and whether or not they are valid UTF-8.
CommandLine parse_command_line(int argc, char** argv);

}  // namespace fracticon::platform

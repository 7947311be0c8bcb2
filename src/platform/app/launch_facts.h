// Reading the facts of the environment that start-up decides on.
#pragma once

#include "platform/app/descriptor_limit.h"
#include "platform/app/launch_plan.h"

namespace fracticon::platform {

// Which of the standard descriptors 0, 1 and 2 were open when the program started.
struct StandardStreams {
  bool in = true;
  bool out = true;
  bool err = true;
};

// Notes which standard descriptors are closed and opens /dev/null on each of them, so that no
// descriptor a library opens later (the X connection, Qt's event pipes) can be taken for standard
// output or standard error. Must run before anything opens a descriptor.
StandardStreams fill_closed_standard_streams();

// Makes the locale the environment names the program's own (messages and the terminal's character
// set follow it). Returns false when no such locale exists; the program then goes on in "C".
bool take_users_locale();

// DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM, QT_SCALE_FACTOR, TERM, FC_LANG, XDG_CURRENT_DESKTOP,
// KDE_SESSION_VERSION, FRACTICON_TEST_WAITS, the locale (`locale_found`, from take_users_locale(),
// and the character set of the one in force), what the standard descriptors are, and the room for
// more (`descriptors`).
LaunchFacts read_launch_facts(const StandardStreams& streams, const DescriptorRoom& descriptors,
                              bool locale_found);

}  // namespace fracticon::platform

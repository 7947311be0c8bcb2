// Qt's messages, turned into the program's own one-line reports where the user must act on them.
#pragma once

namespace fracticon::platform {

// Installs the program's handler for Qt's messages for the rest of the run. While this object
// lives (Qt starting its platform plugin), a fatal start-up failure, which Qt reports as a screen
// of advice ending in an abort, becomes one "fracticon:" line naming the cause and status 1: an X
// display that cannot be reached, a platform plugin that does not exist (with those that do), or
// Qt's own first line. Later, the loss of the X connection is one line too, and so is a fatal
// message (with status 1). Every other message of Qt's goes through a QtMessageFilter (quoted, a
// flood cut short); Qt's debug messages are dropped in release builds.
class QtStartMessages {
 public:
  QtStartMessages();
  ~QtStartMessages();
  QtStartMessages(const QtStartMessages&) = delete;
  QtStartMessages& operator=(const QtStartMessages&) = delete;
};

}  // namespace fracticon::platform

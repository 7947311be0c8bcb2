// A runtime folder (XDG_RUNTIME_DIR) of the program's own while Qt starts, for the ways out that
// need none: Qt checks the folder the environment names as it starts, and complains about one with
// the wrong owner or permissions, or creates one that does not exist.
#pragma once

#include <optional>
#include <string>

#include "platform/process/emergency_removal.h"

namespace fracticon::platform {

// While it lives, XDG_RUNTIME_DIR names a new empty folder, mode 0700, in the temporary folder;
// then the folder goes (a signal removes it too) and XDG_RUNTIME_DIR is as it was. When no folder
// can be made, nothing changes.
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder();
  ~PrivateRuntimeFolder();
  PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
  PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
  std::optional<std::string> previous_;  // XDG_RUNTIME_DIR as it was, when set
  EmergencyRemoval listed_;
};

}  // namespace fracticon::platform

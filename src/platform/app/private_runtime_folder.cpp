/*
 * The constructor makes the folder, lists it for removal by a signal and only then changes the
 * environment, so a failure to make or list it leaves XDG_RUNTIME_DIR untouched. An empty path_
 * records that failure and tells the destructor there is nothing to undo.
 */
#include "platform/app/private_runtime_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

namespace fracticon::platform {

PrivateRuntimeFolder::PrivateRuntimeFolder() {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "fracticon-run-XXXXXX");
  if (error) return;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const SignalsHeld held;  // made and listed as one step for a signal handler
  if (::mkdtemp(name.data()) == nullptr) return;  // mode 0700
  path_ = name.data();
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  try {
    if (fd_ < 0) throw std::exception();
    listed_ = EmergencyRemoval::folder(path_, fd_);
  } catch (const std::exception&) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::rmdir(path_.c_str());
    path_.clear();
    return;
  }
  // Copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previous_ = value;
  ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
  if (path_.empty()) return;
  if (previous_) {
    ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  // Still listed during remove_all, so a signal arriving midway finds the folder registered.
  listed_.release();
  ::close(fd_);
}

}  // namespace fracticon::platform

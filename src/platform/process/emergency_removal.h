// Temporary files and folders that must not outlive the process, not even when a signal ends it
// without unwinding: the handler of such a signal (unix_signals.h) removes every one still listed.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace fracticon::platform {

// While it lives, no signal handler runs on this thread, the program's only one: creating a file
// and listing it happen as one step for a handler.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The name of numbered file `number` in a listed folder: the number in decimal, ended by '\0'.
// Async-signal-safe: the handler names the files to remove with it, as their owner does.
inline constexpr std::size_t kNumberedNameSize = 21;  // 20 digits of a 64-bit size_t, and '\0'
void numbered_file_name(std::size_t number, char (&out)[kNumberedNameSize]);

// One listed name. Listing and unlisting touch no file; the owner creates and removes.
class EmergencyRemoval {
 public:
  EmergencyRemoval() = default;
  // Lists a file, to be unlinked. Throws std::runtime_error when no room is left (a program error)
  // and std::system_error (ENAMETOOLONG) for a path longer than any the system takes.
  static EmergencyRemoval file(const std::string& path);
  // Lists a folder, open as `folder_fd`, to be removed with the files in it named by the decimal
  // numbers of set_numbered(). The descriptor must stay open while the folder is listed.
  static EmergencyRemoval folder(const std::string& path, int folder_fd);

  ~EmergencyRemoval() { release(); }
  EmergencyRemoval(EmergencyRemoval&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  EmergencyRemoval& operator=(EmergencyRemoval&& other) noexcept;

  // The numbered files that may exist in the folder: those from `first` up to before `end`.
  void set_numbered(std::size_t first, std::size_t end);

  // Unlists the name: a signal from now on leaves it alone.
  void release();

 private:
  static EmergencyRemoval list(const std::string& path, int folder_fd);
  int slot_ = -1;
};

}  // namespace fracticon::platform

// A file that appears under its name only once it is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/emergency_removal.h"

namespace fracticon::platform {

// Written to a temporary file in the same folder and renamed over the final name on commit(), so a
// reader never sees half a file; the temporary file is removed if commit() is never reached, also
// when a signal ends the process (emergency_removal.h). The path is bytes, used as they are.
// Failures throw std::runtime_error with a one-line message naming the file and the reason.
class AtomicFile {
 public:
  // Refuses at once a name that cannot be replaced (see replacement_mode), then creates the
  // temporary file.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(const void* data, std::size_t size);

  // Ends the writing: gives the file the permissions of the file it will replace (those a newly
  // created file gets when there is none) and closes it, still under its temporary name.
  void close();

  // Closes the file if still open and moves it to its name.
  void commit();

 private:
  [[noreturn]] void fail(const char* what) const;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  EmergencyRemoval listed_;
};

// The permissions open(2) gives a new file: 0666 less the process's umask.
mode_t new_file_mode();

// The permissions a file written anew under `path` gets: those of the file there now, or
// new_file_mode() when there is none. Throws std::runtime_error,
// naming the file, when what is there must not be replaced: anything but a regular file (a folder,
// a FIFO, a device, a socket; a symbolic link counts as what it points to), or a file its owner may
// not write to (as cp refuses a read-only file).
mode_t replacement_mode(const std::string& path);

// The mkstemp pattern of a temporary beside `path`: ".NAME.XXXXXX" in the same folder, NAME
// shortened where the whole would not fit though NAME alone does.
std::string temporary_pattern(const std::string& path);

// "WHAT 'PATH': the error's text", the message of a failed file operation.
std::string file_error(const char* what, const std::string& path, int error);

// Writes all of `size` bytes to the descriptor, retrying short writes and waiting until it can
// take more when it is non-blocking; returns false with errno set.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace fracticon::platform

// A file that appears under its name only once it is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/process/emergency_removal.h"
#include "platform/record/write_target.h"

namespace fracticon::platform {

// Written to a file without a name (O_TMPFILE) in the folder it goes to, which takes its name on
// commit(): a reader never sees half a file, and a process that ends before the commit in any way,
// SIGKILL and a power cut included, leaves nothing. The file is synced to the disk before it takes
// its name and the folder after, so that a crash or a power cut after the commit leaves the whole
// file under its name, and one during it the file or nothing. Where the file system has no unnamed
// files, or /proc (through which an unnamed file is given a name) is missing, it is written to a
// temporary file of its own name in the same folder instead, renamed over the final name on
// commit() and removed if commit() is never reached, also when a signal ends the process
// (emergency_removal.h). The path is bytes, used as they are; a symbolic link is written through
// (see write_target). Failures throw std::runtime_error with a one-line message naming the file and
// the reason.
class AtomicFile {
 public:
  // Refuses at once a name that cannot be written (see write_target), then creates the file.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(const void* data, std::size_t size);

  // Ends the writing: gives the file the permissions of the file it replaces (those a newly
  // created file gets when there is none), unless the file system keeps no modes (see
  // keeps_no_modes), syncs it, moves it to its name and syncs the folder.
  void commit();

 private:
  void create_named(const std::string& file);
  void name_unnamed(const std::string& file);
  void close_file();
  [[noreturn]] void fail(const char* what) const;

  std::string path_;
  std::string temporary_;  // the file's temporary name while it has one
  int fd_ = -1;
  bool unnamed_ = false;  // created without a name, named through /proc/self/fd
  EmergencyRemoval listed_;
};

}  // namespace fracticon::platform

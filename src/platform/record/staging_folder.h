// Many files that take their names together, once all of them are written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/process/emergency_removal.h"

namespace fracticon::platform {

// The files wait in a private folder beside their final names, named 0, 1, 2, ... inside it, and
// move to their names on commit(); a name that is a symbolic link is written through to where it
// leads (see write_target.h). The folder's name fits wherever the final names do and
// says what it holds, nothing is kept in memory per file, and the folder with all in it goes when
// the object does without a commit, or when a signal ends the process (emergency_removal.h); only
// a process killed outright (SIGKILL) leaves it. Each file is synced to the disk as it is written,
// and the folders the files move to once all have moved, so that after a crash or a power cut a
// final name leads to a whole file. Names are bytes, used as they are. Failures throw
// std::runtime_error with a one-line message naming the file and the reason.
class StagingFolder {
 public:
  // The final name of file `number`.
  using NameOf = std::function<std::string(std::size_t number)>;

  // Creates the folder beside name_of(0), named after it.
  explicit StagingFolder(NameOf name_of);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Writes the next file (number count()). Refuses a final name that could not be written (see
  // write_target.h), or that links to another file system, now rather than at the
  // commit.
  void add(const void* data, std::size_t size);

  std::size_t count() const { return count_; }

  // Checks every final name first (nothing moves when one cannot be replaced) and gives each file
  // the permissions of the file it replaces where the file system keeps modes; then moves the
  // files to their names in order. When a move still fails, the message says which files already
  // took their names.
  void commit();

 private:
  // Gives staged file `number` the mode `mode`, where the file system keeps modes.
  void give_mode(std::size_t number, mode_t mode) const;
  // Throws `message` with what the files that moved so far replaced.
  [[noreturn]] void throw_moved_so_far(std::string message) const;

  NameOf name_of_;
  std::string path_;
  int fd_ = -1;
  std::size_t count_ = 0;
  std::size_t moved_ = 0;
  EmergencyRemoval listed_;
};

}  // namespace fracticon::platform

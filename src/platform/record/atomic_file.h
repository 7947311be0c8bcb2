// A file that appears under its name only once it is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/shared/emergency_removal.h"

namespace fracticon::platform {

// Written to a file without a name (O_TMPFILE) in the folder it goes to, which takes its name on
// commit(): a reader never sees half a file, and a process that ends before the commit in any way,
// SIGKILL and a power cut included, leaves nothing. Where the file system has no unnamed files, or
// /proc (through which an unnamed file is given a name) is missing, it is written to a temporary
// file of its own name in the same folder instead, renamed over the final name on commit() and
// removed if commit() is never reached, also when a signal ends the process (emergency_removal.h).
// The path is bytes, used as they are; a symbolic link is written through (see write_target).
// Failures throw std::runtime_error with a one-line message naming the file and the reason.
class AtomicFile {
 public:
  // Refuses at once a name that cannot be written (see write_target), then creates the file.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(const void* data, std::size_t size);

  // Ends the writing: gives the file the permissions of the file it replaces (those a newly
  // created file gets when there is none) and moves it to its name.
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

// The permissions open(2) gives a new file: 0666 less the process's umask.
mode_t new_file_mode();

// Where `path` leads, as open(2) follows it: `path` itself, or the end of the chain of symbolic
// links it names, each link's text read from the folder the link lies in. A path that leads
// nowhere yet (a link to a missing file) leads to the name a new file takes. Sets `error` to 0, or
// to an errno value (ELOOP past 40 links, or why a link could not be read) and returns the path
// as far as it was followed.
std::string followed_links(const std::string& path, int& error);

// What writing `path` anew touches, checked as the shell's > would check it before writing.
struct WriteTarget {
  std::string file;  // followed_links(path)
  mode_t mode;       // the permissions of the file there now, or new_file_mode() when none is
};

// Throws std::runtime_error, naming `path`, when what it leads to must not be replaced: anything
// but a regular file (a folder, a FIFO, a device, a socket), or a file this process may not open
// for writing (faccessat with the effective ids, as open(2) decides), or when the path cannot be
// followed.
WriteTarget write_target(const std::string& path);

// The mkstemp pattern of a temporary beside `path`: "NAME.unfinished-XXXXXX" in the same folder,
// NAME shortened where the whole would not fit though NAME alone does. What a process killed
// outright may leave under it says what it is and which name it was for.
std::string temporary_pattern(const std::string& path);

// "WHAT 'PATH': the error's text", the message of a failed file operation.
std::string file_error(const char* what, const std::string& path, int error);

// Writes all of `size` bytes to the descriptor, retrying short writes and waiting until it can
// take more when it is non-blocking; returns false with errno set.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace fracticon::platform

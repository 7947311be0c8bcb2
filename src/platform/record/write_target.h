// What writing a path anew touches, checked as the shell's > would check it, and the names and
// messages that go with it: the permissions a new file gets, the temporary beside a target, the
// text of a failed file operation.
#pragma once

#include <sys/types.h>

#include <string>

namespace fracticon::platform {

// The permissions open(2) gives a new file: 0666 less the process's umask, as it was at the first
// call (start-up makes it before any thread of its own or of Qt's exists).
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

// Whether `error`, from changing the mode of a file this process has just created itself, says
// that the file system keeps no modes of its own: FAT, exFAT, many FUSE file systems and some
// network shares give every file the mode their mount options say. Such a file keeps the mode the
// file system gives it, and the recording goes on.
bool keeps_no_modes(int error);

// The folder `file` lies in, as open(2) takes it: "." for a bare name, else `file` up to and
// including its last '/'.
std::string folder_of(const std::string& file);

// Makes what was written to the open file or folder `fd` last through a crash or a power cut
// (fsync). Returns false with errno set when that failed; a file system that offers no such sync
// at all counts as done, as nothing more can be asked of it.
bool synced(int fd);

// The same for the folder `folder`, which it opens for that: the names that were given in it, or
// moved there, last.
bool folder_synced(const std::string& folder);

// The mkstemp pattern of a temporary beside `path`: "NAME.unfinished-XXXXXX" in the same folder,
// NAME shortened where the whole would not fit though NAME alone does. What a process killed
// outright may leave under it says what it is and which name it was for.
std::string temporary_pattern(const std::string& path);

// "WHAT 'PATH': the error's text", the message of a failed file operation.
std::string file_error(const char* what, const std::string& path, int error);

}  // namespace fracticon::platform

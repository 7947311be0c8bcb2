#include "platform/record/staging_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/messages/quoted_name.h"
#include "platform/process/write_all.h"
#include "platform/record/write_target.h"

namespace fracticon::platform {
namespace {

// The name of file `number` inside the folder.
struct NumberName {
  explicit NumberName(std::size_t number) { numbered_file_name(number, text); }
  char text[kNumberedNameSize];
};

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw std::runtime_error(file_error(what, path, error));
}

}  // namespace

StagingFolder::StagingFolder(NameOf name_of) : name_of_(std::move(name_of)) {
  const std::string first = name_of_(0);
  write_target(first);
  path_ = temporary_pattern(first);
  // Created and listed for removal in one step as far as a signal can see.
  SignalsHeld held;
  if (::mkdtemp(path_.data()) == nullptr) fail("cannot create", first, errno);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = errno;
  if (fd_ >= 0) {
    try {
      listed_ = EmergencyRemoval::folder(path_, fd_);
      return;
    } catch (const std::system_error& too_long) {
      error = too_long.code().value();
      ::close(fd_);
    }
  }
  ::rmdir(path_.c_str());
  fail("cannot create", first, error);
}

StagingFolder::~StagingFolder() {
  for (std::size_t number = moved_; number < count_; ++number) {
    ::unlinkat(fd_, NumberName(number).text, 0);
  }
  ::rmdir(path_.c_str());
  listed_.release();
  ::close(fd_);
}

void StagingFolder::add(const void* data, std::size_t size) {
  const std::string name = name_of_(count_);
  const std::string file = write_target(name).file;
  if (file != name) {
    // A link, which the file moves to where it leads at the commit: only a move within one file
    // system keeps every file whole.
    const std::string folder_name = folder_of(file);
    struct stat folder {};
    struct stat staging {};
    if (::stat(folder_name.c_str(), &folder) != 0 || ::fstat(fd_, &staging) != 0) {
      fail("cannot write", name, errno);
    }
    if (folder.st_dev != staging.st_dev) {
      throw std::runtime_error("cannot write " + quoted_name(name) +
                               ": it links to another file system than the one it is written on");
    }
  }
  const NumberName number(count_);
  // Listed before it exists: a signal in between removes a name that is not there yet.
  listed_.set_numbered(0, ++count_);
  const int fd = ::openat(fd_, number.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", name, errno);
  // Synced at the commit, all files at once, before any takes its name.
  const bool written = write_all(fd, data, size);
  const int write_error = errno;
  // close() is where some file systems first report that the data did not fit.
  const bool closed = ::close(fd) == 0;
  if (!written) fail("cannot write", name, write_error);
  if (!closed) fail("cannot write", name, errno);
}

void StagingFolder::give_mode(std::size_t number, mode_t mode) const {
  const std::string name = name_of_(number);
  const int fd = ::openat(fd_, NumberName(number).text, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot write", name, errno);
  // Synced again, for the mode to reach the disk before the name does.
  const bool given = (::fchmod(fd, mode) == 0 || keeps_no_modes(errno)) && synced(fd);
  const int error = errno;
  ::close(fd);
  if (!given) fail("cannot write", name, error);
}

void StagingFolder::commit() {
  // Every name first: a name taken meanwhile by a folder, a FIFO or a read-only file stops the
  // commit before anything moves.
  for (std::size_t number = 0; number < count_; ++number) {
    const mode_t mode = write_target(name_of_(number)).mode;
    if (mode != new_file_mode()) give_mode(number, mode);
  }
  // On the disk before any takes its name: after a crash or a power cut a frame's name leads to the
  // whole frame or is not there. One sync of the file system for all of them (syncfs), where a
  // sync of each file (fsync) cost more than encoding it (it made the kernel's time per PNG frame
  // about three times the encoder's); where the file system cannot, each file on its own.
  if (count_ > 0 && ::syncfs(fd_) != 0) {
    for (std::size_t number = 0; number < count_; ++number) {
      const int fd = ::openat(fd_, NumberName(number).text, O_RDONLY | O_CLOEXEC);
      const bool done = fd >= 0 && synced(fd);
      const int error = errno;
      if (fd >= 0) ::close(fd);
      if (!done) fail("cannot write", name_of_(number), error);
    }
  }
  // The folders the files move to, each synced once all have moved, for the names to last too:
  // one, unless links lead elsewhere.
  std::set<std::string> folders;
  for (; moved_ < count_; ++moved_) {
    const std::string name = name_of_(moved_);
    int error = 0;
    const std::string file = followed_links(name, error);
    if (error == 0 && ::renameat(fd_, NumberName(moved_).text, AT_FDCWD, file.c_str()) != 0) {
      error = errno;
    }
    if (error != 0) throw_moved_so_far(file_error("cannot write", name, error));
    folders.insert(folder_of(file));
    listed_.set_numbered(moved_ + 1, count_);
  }
  for (const std::string& folder : folders) {
    if (!folder_synced(folder)) throw_moved_so_far(file_error("cannot write", folder, errno));
  }
}

void StagingFolder::throw_moved_so_far(std::string message) const {
  if (moved_ == 0) {
    message += "; no file was replaced";
  } else {
    const std::size_t last = std::min(moved_, count_) - 1;
    message += (moved_ < count_ ? "; the files before it, " : "; the files ") +
               quoted_name(name_of_(0)) +
               (last > 0 ? " to " + quoted_name(name_of_(last)) : std::string()) +
               ", already took their names, replacing any files there";
  }
  throw std::runtime_error(message);
}

}  // namespace fracticon::platform

#include "platform/record/staging_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/record/write_target.h"
#include "platform/shared/quoted_name.h"
#include "platform/shared/write_all.h"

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
    const auto slash = file.rfind('/');
    const std::string folder_name = slash == std::string::npos ? "." : file.substr(0, slash + 1);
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
  const bool written = write_all(fd, data, size);
  const int write_error = errno;
  // close() is where some file systems first report that the data did not fit.
  const bool closed = ::close(fd) == 0;
  if (!written) fail("cannot write", name, write_error);
  if (!closed) fail("cannot write", name, errno);
}

void StagingFolder::commit() {
  // Every name first: a name taken meanwhile by a folder, a FIFO or a read-only file stops the
  // commit before anything moves.
  for (std::size_t number = 0; number < count_; ++number) {
    const std::string name = name_of_(number);
    const mode_t mode = write_target(name).mode;
    if (mode != new_file_mode() && ::fchmodat(fd_, NumberName(number).text, mode, 0) != 0 &&
        !keeps_no_modes(errno)) {
      fail("cannot write", name, errno);
    }
  }
  for (; moved_ < count_; ++moved_) {
    const std::string name = name_of_(moved_);
    int error = 0;
    const std::string file = followed_links(name, error);
    if (error == 0 && ::renameat(fd_, NumberName(moved_).text, AT_FDCWD, file.c_str()) != 0) {
      error = errno;
    }
    if (error != 0) {
      std::string message = file_error("cannot write", name, error);
      if (moved_ == 0) {
        message += "; no file was replaced";
      } else {
        message += "; the files before it, " + quoted_name(name_of_(0)) +
                   (moved_ > 1 ? " to " + quoted_name(name_of_(moved_ - 1)) : std::string()) +
                   ", already took their names, replacing any files there";
      }
      throw std::runtime_error(message);
    }
    listed_.set_numbered(moved_ + 1, count_);
  }
}

}  // namespace fracticon::platform

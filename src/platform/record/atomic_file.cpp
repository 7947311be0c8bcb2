#include "platform/record/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process/write_all.h"

namespace fracticon::platform {
namespace {

// The name under which the process reaches its open file `fd`: what gives an unnamed file its
// name, as linkat takes no descriptor alone without a privilege.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the open file `fd` can be named through /proc/self/fd, which a container or a chroot
// may lack: checked before the first byte is written, not when the file is complete.
bool linkable(int fd) {
  struct stat by_fd {};
  struct stat by_name {};
  return ::fstat(fd, &by_fd) == 0 && ::stat(proc_path(fd).c_str(), &by_name) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// `pattern` with its trailing XXXXXX replaced by random letters and digits, as mkstemp does, for
// a name that is only linked, never created.
std::string unique_name(std::string pattern) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
    pattern[i] = kChars[pick(random)];
  }
  return pattern;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  const std::string file = write_target(path_).file;
  const std::string folder = folder_of(file);
  // Without O_EXCL, which would forbid giving it a name later.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    if (linkable(fd_)) {
      unnamed_ = true;
      return;
    }
    ::close(fd_);
    fd_ = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR) {
    // EISDIR: a kernel without O_TMPFILE takes it for a folder opened for writing.
    fail("cannot create");
  }
  create_named(file);
}

void AtomicFile::create_named(const std::string& file) {
  temporary_ = temporary_pattern(file);
  // Created and listed for removal in one step as far as a signal can see.
  SignalsHeld held;
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temporary_.clear();
    fail("cannot create");
  }
  try {
    listed_ = EmergencyRemoval::file(temporary_);
  } catch (const std::system_error& error) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error.code().value();
    fail("cannot create");
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  listed_.release();
}

void AtomicFile::write(const void* data, std::size_t size) {
  if (!write_all(fd_, data, size)) fail("cannot write");
}

void AtomicFile::close_file() {
  const int fd = fd_;
  fd_ = -1;
  // close() is where some file systems first report that the data did not fit.
  if (::close(fd) != 0) fail("cannot write");
}

void AtomicFile::commit() {
  const WriteTarget target = write_target(path_);
  if (::fchmod(fd_, target.mode) != 0 && !keeps_no_modes(errno)) fail("cannot write");
  // On the disk, its mode with it, before it has any name: after a crash or a power cut the name
  // leads to the whole file or is not there.
  if (!synced(fd_)) fail("cannot write");
  if (unnamed_) {
    name_unnamed(target.file);
  } else {
    close_file();
    if (::rename(temporary_.c_str(), target.file.c_str()) != 0) fail("cannot write");
    temporary_.clear();
    listed_.release();
  }
  // The name too, once it is given. Where even that fails, the name goes: a recording that fails
  // leaves nothing.
  if (!folder_synced(folder_of(target.file))) {
    const int error = errno;
    ::unlink(target.file.c_str());
    errno = error;
    fail("cannot write");
  }
}

void AtomicFile::name_unnamed(const std::string& file) {
  const std::string self = proc_path(fd_);
  // Where nothing is there yet, the file takes its name in one step.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(file.c_str());
      errno = error;
      fail("cannot write");
    }
    return;
  }
  if (errno != EEXIST) fail("cannot write");
  // linkat never replaces a file, rename does: the file first takes a temporary name of its own
  // beside the one it replaces, named and listed for removal in one step as far as a signal can
  // see.
  for (int attempt = 0; temporary_.empty(); ++attempt) {
    std::string temporary = unique_name(temporary_pattern(file));
    SignalsHeld held;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      fail("cannot write");
    }
    try {
      listed_ = EmergencyRemoval::file(temporary);
    } catch (const std::system_error& error) {
      ::unlink(temporary.c_str());
      errno = error.code().value();
      fail("cannot write");
    }
    temporary_ = std::move(temporary);
  }
  close_file();
  if (::rename(temporary_.c_str(), file.c_str()) != 0) fail("cannot write");
  temporary_.clear();
  listed_.release();
}

void AtomicFile::fail(const char* what) const {
  throw std::runtime_error(file_error(what, path_, errno));
}

}  // namespace fracticon::platform

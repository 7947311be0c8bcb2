#include "platform/record/atomic_file.h"

#include <fcntl.h>
#include <poll.h>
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

#include "platform/shared/quoted_name.h"

namespace fracticon::platform {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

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

mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Non-blocking (a flag the descriptor may have come with): wait until it takes more. An
        // error or hang-up ends the wait too, and the next write reports it.
        pollfd wanted{fd, POLLOUT, 0};
        if (::poll(&wanted, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string followed_links(const std::string& path, int& error) {
  // The limit open(2) has for the links in one path.
  constexpr int kMaxLinks = 40;
  std::string file = path;
  error = 0;
  for (int links = 0;; ++links) {
    struct stat existing {};
    if (::lstat(file.c_str(), &existing) != 0) {
      if (errno != ENOENT) error = errno;
      return file;
    }
    if (!S_ISLNK(existing.st_mode)) return file;
    if (links == kMaxLinks) {
      error = ELOOP;
      return file;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(file.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof target) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return file;
    }
    // A relative link is read from the folder it lies in.
    const std::string text(target, static_cast<std::size_t>(length));
    const auto slash = file.rfind('/');
    file = (!text.empty() && text.front() == '/') || slash == std::string::npos
               ? text
               : file.substr(0, slash + 1) + text;
  }
}

WriteTarget write_target(const std::string& path) {
  int error = 0;
  WriteTarget target{followed_links(path, error), new_file_mode()};
  if (error != 0) throw std::runtime_error(file_error("cannot write", path, error));
  // What is there, as the kernel follows the path: it knows links that name no path, such as
  // /dev/stdout's, which leads to a pipe.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    // Nothing there yet (a missing folder on the way says so when the file is created). Any other
    // reason, such as a name too long, would only show at the end: it is reported now.
    error = errno;
    if (error == ENOENT) return target;
    throw std::runtime_error(file_error("cannot write", path, error));
  }
  if (S_ISDIR(existing.st_mode)) throw std::runtime_error(file_error("cannot write", path, EISDIR));
  if (!S_ISREG(existing.st_mode)) {
    throw std::runtime_error("cannot replace " + quoted_name(path) + ": it is " +
                             kind_of(existing.st_mode) + ", not a regular file");
  }
  // Whether open(2) would let this process write to it: another user's file in a folder anyone
  // may write to could be replaced, but is not this process's to replace.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    throw std::runtime_error(file_error("cannot write", path, errno));
  }
  target.mode = existing.st_mode & 0777;
  return target;
}

std::string temporary_pattern(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  constexpr char kEnding[] = ".unfinished-XXXXXX";
  constexpr std::size_t kExtra = sizeof kEnding - 1;
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  if (name.size() + kExtra > name_max) name.resize(name_max > kExtra ? name_max - kExtra : 1);
  return folder + name + kEnding;
}

std::string file_error(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + quoted_name(path) + ": " + std::strerror(error);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  const std::string file = write_target(path_).file;
  const auto slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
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
  if (::fchmod(fd_, target.mode) != 0) fail("cannot write");
  if (unnamed_) {
    name_unnamed(target.file);
    return;
  }
  close_file();
  if (::rename(temporary_.c_str(), target.file.c_str()) != 0) fail("cannot write");
  temporary_.clear();
  listed_.release();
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

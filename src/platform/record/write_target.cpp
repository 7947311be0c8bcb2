#include "platform/record/write_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/messages/quoted_name.h"

namespace fracticon::platform {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

}  // namespace

mode_t new_file_mode() {
  static const mode_t mode = [] {
    // The kernel tells the mask without changing it (Linux 4.7 on). Only where it does not is the
    // mask set and put back, which could give a file another thread creates meanwhile the wrong
    // mode: start-up asks first thing, before any other thread exists.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      unsigned mask = 0;
      if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) {
        return static_cast<mode_t>(0666 & ~mask);
      }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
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

bool keeps_no_modes(int error) {
  // Whether this process may write the file it replaces is decided before the first frame
  // (write_target); what fails here is only the mode of a file the process itself created, so
  // none of these errors can mean that it lacks the right:
  // - ENOSYS: a FUSE file system that has no operation to change modes (fusefat);
  // - EOPNOTSUPP (ENOTSUP, the same on Linux): a file system that refuses the operation as such;
  // - EPERM: the kernel's vfat and exfat for a mode their one read-only attribute cannot hold
  //   (unless mounted with "quiet"), and a file system that shows every file as the owner its
  //   mount options name (uid=), not as the process that created it.
  // EACCES, EROFS, EIO and the rest stay failures.
  static_assert(ENOTSUP == EOPNOTSUPP);
  return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

std::string folder_of(const std::string& file) {
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash + 1);
}

bool synced(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // EINVAL: a file system that cannot sync this kind of file (some cannot for a folder); ENOSYS
    // and EOPNOTSUPP: one that has no sync at all. Anything else (EIO, ENOSPC, EDQUOT) means the
    // data may not be on the disk.
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
  }
  return true;
}

bool folder_synced(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = synced(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return done;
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

}  // namespace fracticon::platform

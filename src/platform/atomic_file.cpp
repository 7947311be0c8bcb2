#include "platform/atomic_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/quoted_name.h"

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

mode_t replacement_mode(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    // Nothing there yet (a missing folder on the way says so when the file is created). Any other
    // reason, such as a name too long, would only show at the rename: it is reported now.
    const int error = errno;
    if (error == ENOENT) return new_file_mode();
    throw std::runtime_error(file_error("cannot write", path, error));
  }
  if (S_ISDIR(existing.st_mode)) throw std::runtime_error(file_error("cannot write", path, EISDIR));
  if (!S_ISREG(existing.st_mode)) {
    throw std::runtime_error("cannot replace " + quoted_name(path) + ": it is " +
                             kind_of(existing.st_mode) + ", not a regular file");
  }
  if ((existing.st_mode & S_IWUSR) == 0) {
    throw std::runtime_error("cannot replace " + quoted_name(path) +
                             ": it is read-only (its owner may not write to it)");
  }
  return existing.st_mode & 0777;
}

std::string temporary_pattern(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  constexpr std::size_t kExtra = 8;  // the leading '.' and ".XXXXXX"
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  if (name.size() + kExtra > name_max) name.resize(name_max > kExtra ? name_max - kExtra : 1);
  return folder + "." + name + ".XXXXXX";
}

std::string file_error(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + quoted_name(path) + ": " + std::strerror(error);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  replacement_mode(path_);
  temporary_ = temporary_pattern(path_);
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

void AtomicFile::close() {
  if (::fchmod(fd_, replacement_mode(path_)) != 0) fail("cannot write");
  const int fd = fd_;
  fd_ = -1;
  // close() is where some file systems first report that the data did not fit.
  if (::close(fd) != 0) fail("cannot write");
}

void AtomicFile::commit() {
  if (fd_ >= 0) close();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot write");
  temporary_.clear();
  listed_.release();
}

void AtomicFile::fail(const char* what) const {
  throw std::runtime_error(file_error(what, path_, errno));
}

}  // namespace fracticon::platform

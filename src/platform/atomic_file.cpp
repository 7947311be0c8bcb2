#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fracticon::platform {
namespace {

// The permissions open(2) would give a new file: 0666 less the process's umask.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  const auto slash = path_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  temporary_ = folder + "." + name + ".XXXXXX";
  std::vector<char> buffer(temporary_.begin(), temporary_.end());
  buffer.push_back('\0');
  fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) fail("cannot create");
  temporary_.assign(buffer.data());
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFile::write(const void* data, std::size_t size) {
  if (!write_all(fd_, data, size)) fail("cannot write");
}

void AtomicFile::close() {
  if (::fchmod(fd_, new_file_mode()) != 0) fail("cannot write");
  const int fd = fd_;
  fd_ = -1;
  // close() is where some file systems first report that the data did not fit.
  if (::close(fd) != 0) fail("cannot write");
}

void AtomicFile::commit() {
  if (fd_ >= 0) close();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot write");
  temporary_.clear();
}

void AtomicFile::fail(const char* what) const {
  const int error = errno;
  throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(error));
}

}  // namespace fracticon::platform

#include "platform/process/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace fracticon::platform {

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

}  // namespace fracticon::platform

/*
 * Probes descriptor numbers one by one to count the free ones under the soft limit, and raises
 * that limit only when the count falls short.
 */
#include "platform/app/descriptor_limit.h"

#include <fcntl.h>

#include <cerrno>

namespace fracticon::platform {
namespace {

// Free descriptor numbers below `limit`, counted up to `needed`.
int free_below(rlim_t limit, int needed) {
  int free = 0;
  // Stopping at `needed` keeps the loop short under a huge limit: with 0 to 2 open and 10 needed,
  // it probes 0 to 12.
  for (rlim_t fd = 0; fd < limit && free < needed; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
  }
  return free;
}

}  // namespace

DescriptorRoom make_room_for_descriptors(int needed) {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return DescriptorRoom{RLIM_INFINITY, needed};
  DescriptorRoom room{limits.rlim_cur, free_below(limits.rlim_cur, needed)};
  if (room.free < needed && limits.rlim_max > limits.rlim_cur) {
    limits.rlim_cur = limits.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limits) == 0) {
      room = DescriptorRoom{limits.rlim_cur, free_below(limits.rlim_cur, needed)};
    }
  }
  return room;
}

}  // namespace fracticon::platform

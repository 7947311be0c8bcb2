// Room for the file descriptors a run needs, made before anything opens one. With too few, the
// libraries the program stands on fail in ways that say nothing of the cause: a thread that never
// starts and a wait for ever, an abort, a plugin "not found", a screen of loader errors.
#pragma once

#include <sys/resource.h>

namespace fracticon::platform {

struct DescriptorRoom {
  rlim_t limit = RLIM_INFINITY;  // the soft limit on open files (RLIMIT_NOFILE), after any raise
  int free = 0;                  // descriptor numbers below it that are not open, counted up to
                                 // the number asked for
};

// Counts the descriptor numbers below the soft limit on open files that are free, up to `needed`;
// when fewer are, raises the soft limit to the hard limit and counts again.
DescriptorRoom make_room_for_descriptors(int needed);

}  // namespace fracticon::platform

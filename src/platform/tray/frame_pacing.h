// Reads of a picture that changes each frame, paced: each caller gets at most one answer a period
// (a frame, or kPeriod where frames come more seldom), with the frame of the moment. A caller's
// further reads in the same period wait for the next ones
// (at most kHeldPerCaller of them, kHeldInAll for all callers together), and longer while the bus
// is still taking earlier answers; beyond that a read is answered with LimitsExceeded at once. A
// reader that asks a thousand times a second thus costs one reply a frame at most, like a host
// that reads after each NewIcon, and never delays that host's.
#pragma once

#include <systemd/sd-bus.h>

#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/bus/session_bus.h"

namespace fracticon::platform {

class FramePacing {
 public:
  static constexpr std::size_t kHeldPerCaller = 4;
  static constexpr std::size_t kHeldInAll = 64;
  // The longest a period lasts: at fewer than 20 frames a second, reads that wait go on at this
  // pace, so a call waits at most this long, however seldom frames come.
  static constexpr std::chrono::milliseconds kPeriod{50};

  using Answer = std::function<void(sd_bus_message* call)>;

  // Held reads are answered through `answer`. Where frames come `seldom` (less often than every
  // kPeriod), a period ends at the next frame or kPeriod after the last, whichever comes first; a
  // single-shot timer that runs only while reads wait.
  FramePacing(SessionBus& bus, Answer answer, bool seldom);
  ~FramePacing() { forget(); }
  FramePacing(const FramePacing&) = delete;
  FramePacing& operator=(const FramePacing&) = delete;

  // True when `call` is answered now; false when it waits (or was refused).
  bool admit(sd_bus_message* call);

  // A new period (a frame): each caller's oldest waiting read is answered while nothing waits
  // for the bus to take it (SessionBus::backlogged); the callers it did not get to go first in the
  // next period.
  void next_frame();

  // Drops the waiting reads unanswered (their connection is gone).
  void forget();

 private:
  SessionBus& bus_;
  Answer answer_;
  bool seldom_;
  QTimer period_;
  // Answers the callers' oldest waiting reads, in turn from where the last period stopped.
  void answer_waiting();

  std::map<std::string, std::deque<sd_bus_message*>> waiting_;
  std::set<std::string> answered_;  // callers answered in this frame
  std::string first_next_;          // the caller next_frame begins with
  std::size_t held_ = 0;
  sd_bus_message* replaying_ = nullptr;
};

}  // namespace fracticon::platform

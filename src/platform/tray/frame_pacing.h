// Reads of a picture that changes each frame, paced: each caller gets at most one answer a period
// (a frame, or kPeriod where frames come more seldom), with the frame of the moment. A caller's
// further reads in the same period wait for the next ones
// (at most kHeldPerCaller of them, kHeldInAll for all callers together), and longer while the bus
// is still taking earlier answers; beyond that a read is answered with LimitsExceeded at once. A
// reader that asks a thousand times a second thus costs one reply a frame at most, like a host
// that reads after each NewIcon, and never delays that host's.
#pragma once

#include <systemd/sd-bus.h>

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

  explicit FramePacing(SessionBus& bus) : bus_(bus) {}
  ~FramePacing() { forget(); }
  FramePacing(const FramePacing&) = delete;
  FramePacing& operator=(const FramePacing&) = delete;

  // True when `call` is answered now; false when it waits (or was refused).
  bool admit(sd_bus_message* call);

  // A new frame: each caller's oldest waiting read is answered, through `answer`, while nothing
  // waits for the bus to take it (SessionBus::backlogged); the callers it did not get to go first
  // in the next frame.
  void next_frame(const std::function<void(sd_bus_message* call)>& answer);

  // Whether reads wait for the next period.
  bool holding() const { return held_ > 0; }

  // Drops the waiting reads unanswered (their connection is gone).
  void forget();

 private:
  SessionBus& bus_;
  std::map<std::string, std::deque<sd_bus_message*>> waiting_;
  std::set<std::string> answered_;  // callers answered in this frame
  std::string first_next_;          // the caller next_frame begins with
  std::size_t held_ = 0;
  sd_bus_message* replaying_ = nullptr;
};

}  // namespace fracticon::platform

#include "platform/tray/frame_pacing.h"

#include <vector>

namespace fracticon::platform {

FramePacing::FramePacing(SessionBus& bus, Answer answer, bool seldom)
    : bus_(bus), answer_(std::move(answer)), seldom_(seldom) {
  period_.setSingleShot(true);
  period_.setInterval(kPeriod);
  QObject::connect(&period_, &QTimer::timeout, [this] {
    if (bus_.connected()) next_frame();
  });
}

bool FramePacing::admit(sd_bus_message* call) {
  const char* sender = sd_bus_message_get_sender(call);
  const std::string caller = sender != nullptr ? sender : "";
  if (call == replaying_) return true;
  const auto waiting = waiting_.find(caller);
  if (waiting == waiting_.end() && answered_.insert(caller).second) return true;
  auto& queue = waiting == waiting_.end() ? waiting_[caller] : waiting->second;
  if (queue.size() >= kHeldPerCaller || held_ >= kHeldInAll) {
    if (queue.empty()) waiting_.erase(caller);
    bus_.reply_error(call, SD_BUS_ERROR_LIMITS_EXCEEDED,
                     "the icon changes once a frame: read it then");
    return false;
  }
  queue.push_back(sd_bus_message_ref(call));
  ++held_;
  if (seldom_ && !period_.isActive()) period_.start();
  return false;
}

void FramePacing::next_frame() {
  answered_.clear();
  answer_waiting();
  if (seldom_ && held_ > 0) {
    period_.start();
  } else {
    period_.stop();
  }
}

void FramePacing::answer_waiting() {
  // Held reads are those of callers that ask more often than the icon changes: they go while the
  // bus has taken all we wrote, so that they never stand before what other callers get (a host's
  // read after NewIcon is answered at once, behind no backlog of theirs). The callers in turn,
  // from where the last frame stopped.
  std::vector<std::string> callers;
  for (auto it = waiting_.lower_bound(first_next_); it != waiting_.end(); ++it) {
    callers.push_back(it->first);
  }
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first < first_next_; ++it) {
    callers.push_back(it->first);
  }
  first_next_.clear();
  for (const std::string& caller : callers) {
    if (bus_.backlogged()) {
      first_next_ = caller;
      return;
    }
    const auto it = waiting_.find(caller);
    sd_bus_message* call = it->second.front();
    it->second.pop_front();
    --held_;
    answered_.insert(caller);
    replaying_ = call;
    answer_(call);
    replaying_ = nullptr;
    sd_bus_message_unref(call);
    if (it->second.empty()) waiting_.erase(it);
  }
}

void FramePacing::forget() {
  period_.stop();
  for (auto& [caller, queue] : waiting_) {
    for (sd_bus_message* call : queue) sd_bus_message_unref(call);
  }
  waiting_.clear();
  answered_.clear();
  held_ = 0;
}

}  // namespace fracticon::platform

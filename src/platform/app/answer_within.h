// A question to a display or a bus that may never answer (a stopped or hung server), asked on a
// thread of its own so that the one who asks waits at most a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace fracticon::platform {

// Runs `ask` on a thread of its own and waits at most `wait` for its answer: the answer, or nothing
// when none came in time (the thread is left to finish, or not, on its own). Where no thread can
// be made, `without_thread` stands for the answer.
template <typename Answer>
std::optional<Answer> answer_within(std::chrono::milliseconds wait, std::function<Answer()> ask,
                                    Answer without_thread) {
  struct Probe {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  auto probe = std::make_shared<Probe>();
  try {
    std::thread([probe, ask = std::move(ask)] {
      Answer answer = ask();
      const std::lock_guard<std::mutex> held(probe->lock);
      probe->answer = std::move(answer);
      probe->done.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return without_thread;
  }
  std::unique_lock<std::mutex> held(probe->lock);
  probe->done.wait_for(held, wait, [&probe] { return probe->answer.has_value(); });
  return probe->answer;
}

}  // namespace fracticon::platform

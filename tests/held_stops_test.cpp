// Job-control stops held off during a section: in a child process of the test, watched from here.
#include "platform/shared/held_stops.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace fracticon {
namespace {

using namespace std::chrono_literals;

// What the child says through its pipe, one byte each: 'i' inside the section, 'o' out of it,
// 'c' continued after the stop.
void child(int out, int signal_number, bool from_another_thread) {
  // A process group of its own, whose parent (the test) is in another group of the session: the
  // kernel stops an orphaned group's processes on none of these signals, as when the tests run
  // without a terminal under a session of their own.
  ::setpgid(0, 0);
  platform::hold_stops_in_sections();
  {
    const platform::HeldStops held;
    if (from_another_thread) {
      std::thread([signal_number] { ::kill(::getpid(), signal_number); }).join();
    } else {
      ::kill(::getpid(), signal_number);
    }
    std::this_thread::sleep_for(200ms);  // long enough for a stop to show, were it not held
    [[maybe_unused]] auto a = ::write(out, "i", 1);
  }
  // The stop comes as the section ends; this line runs once continued.
  [[maybe_unused]] auto b = ::write(out, "c", 1);
  ::_exit(0);
}

// The next byte from `fd` within `within`, or 0.
char read_within(int fd, std::chrono::milliseconds within) {
  pollfd readable{fd, POLLIN, 0};
  char byte = 0;
  if (::poll(&readable, 1, static_cast<int>(within.count())) == 1 && ::read(fd, &byte, 1) == 1) {
    return byte;
  }
  return 0;
}

// Whether the child with `pid` stops within `within`.
bool stops(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t changed = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (changed == pid) return WIFSTOPPED(status);
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(HeldStops, AStopInsideASectionWaitsForItsEndThenStopsTheProcessAsItsDefaultWould) {
  for (const int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    for (const bool from_another_thread : {false, true}) {
      SCOPED_TRACE(std::string(::strsignal(signal_number)) +
                   (from_another_thread ? ", taken by another thread" : ""));
      int channel[2];
      ASSERT_EQ(::pipe(channel), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(channel[0]);
        child(channel[1], signal_number, from_another_thread);
      }
      ::close(channel[1]);
      const char inside = read_within(channel[0], 3s);
      EXPECT_EQ(inside, 'i') << "the child stopped inside its section";
      if (inside == 'i') {
        EXPECT_TRUE(stops(pid, 5s)) << "the child did not stop when its section ended";
        ::kill(pid, SIGCONT);
        EXPECT_EQ(read_within(channel[0], 5s), 'c') << "the child did not go on once continued";
      }
      ::kill(pid, SIGKILL);  // whatever happened, the child ends here
      ::kill(pid, SIGCONT);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ::close(channel[0]);
    }
  }
}

}  // namespace
}  // namespace fracticon

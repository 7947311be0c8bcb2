#include "platform/process/emergency_removal.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/process/unix_signals.h"

namespace fracticon::platform {
namespace {

// A recording has at most one temporary file or folder at a time; the room to spare costs nothing.
constexpr std::size_t kSlots = 8;

// What the handler reads. The path is written before `listed` is set and is not touched again
// until `listed` is cleared, so the handler never sees it half written.
struct Slot {
  std::atomic<bool> listed{false};
  std::atomic<int> folder_fd{-1};  // -1 for a file
  std::atomic<std::size_t> first{0};
  std::atomic<std::size_t> end{0};
  char path[PATH_MAX] = {};
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the signal handler reads these without locks");

std::array<Slot, kSlots> slots;

// Runs inside the handler of a terminating signal: only async-signal-safe calls.
void remove_listed() {
  for (Slot& slot : slots) {
    if (!slot.listed.load(std::memory_order_acquire)) continue;
    const int folder_fd = slot.folder_fd.load();
    if (folder_fd < 0) {
      ::unlink(slot.path);
      continue;
    }
    char name[kNumberedNameSize];
    for (std::size_t number = slot.first.load(), end = slot.end.load(); number < end; ++number) {
      numbered_file_name(number, name);
      ::unlinkat(folder_fd, name, 0);
    }
    ::rmdir(slot.path);
  }
}

}  // namespace

void numbered_file_name(std::size_t number, char (&out)[kNumberedNameSize]) {
  char reversed[kNumberedNameSize];
  std::size_t length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  for (std::size_t i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
  out[length] = '\0';
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

EmergencyRemoval EmergencyRemoval::file(const std::string& path) { return list(path, -1); }

EmergencyRemoval EmergencyRemoval::folder(const std::string& path, int folder_fd) {
  return list(path, folder_fd);
}

EmergencyRemoval EmergencyRemoval::list(const std::string& path, int folder_fd) {
  if (path.size() >= PATH_MAX) throw std::system_error(ENAMETOOLONG, std::generic_category());
  add_emergency_cleanup(remove_listed);
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.listed.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.folder_fd.store(folder_fd);
    slot.first.store(0);
    slot.end.store(0);
    slot.listed.store(true, std::memory_order_release);
    EmergencyRemoval listed;
    listed.slot_ = static_cast<int>(i);
    return listed;
  }
  throw std::runtime_error("too many temporary files at once");
}

EmergencyRemoval& EmergencyRemoval::operator=(EmergencyRemoval&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void EmergencyRemoval::set_numbered(std::size_t first, std::size_t end) {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  // Widened before it is narrowed, so that a handler in between never misses a file.
  slot.end.store(std::max(end, slot.end.load()));
  slot.first.store(first);
  slot.end.store(end);
}

void EmergencyRemoval::release() {
  if (slot_ < 0) return;
  slots[static_cast<std::size_t>(slot_)].listed.store(false, std::memory_order_release);
  slot_ = -1;
}

}  // namespace fracticon::platform

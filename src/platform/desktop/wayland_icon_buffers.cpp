#include "platform/desktop/wayland_icon_buffers.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace fracticon::platform {

WaylandIconBuffers::WaylandIconBuffers(wl_shm* shm) {
  // Anonymous memory the compositor maps too; the descriptor goes to it with the pool's request
  // (the library sends a copy) and is closed here at once.
  const int fd = ::memfd_create("fracticon-icon", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::ftruncate(fd, static_cast<off_t>(kBytes)) != 0) {
    ::close(fd);
    return;
  }
  void* const memory = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    ::close(fd);
    return;
  }
  memory_ = memory;
  pool_ = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(kBytes));
  ::close(fd);
  for (int i = 0; i < kCount; ++i) {
    slots_[static_cast<std::size_t>(i)].buffer = wl_shm_pool_create_buffer(
        pool_, i * kIconBytes, kIconSide, kIconSide, kIconRowBytes, WL_SHM_FORMAT_ARGB8888);
  }
}

WaylandIconBuffers::~WaylandIconBuffers() {
  // A buffer may be destroyed once no icon object names it: the owner destroys each icon object
  // right after setting it. The compositor keeps its own mapping for as long as it needs one.
  for (Slot& slot : slots_) {
    if (slot.buffer != nullptr) wl_buffer_destroy(slot.buffer);
  }
  if (pool_ != nullptr) wl_shm_pool_destroy(pool_);
  if (memory_ != nullptr) ::munmap(memory_, kBytes);
}

std::optional<int> WaylandIconBuffers::free_buffer() const {
  for (int i = 0; i < kCount; ++i) {
    if (!slots_[static_cast<std::size_t>(i)].icon) return i;
  }
  return std::nullopt;
}

std::uint8_t* WaylandIconBuffers::pixels(int index) {
  return static_cast<std::uint8_t*>(memory_) +
         std::size_t{kIconBytes} * static_cast<std::size_t>(index);
}

void WaylandIconBuffers::hold(int index, std::uint64_t icon) {
  slots_[static_cast<std::size_t>(index)].icon = icon;
}

void WaylandIconBuffers::applied(std::uint64_t icon) {
  for (Slot& slot : slots_) {
    if (slot.icon && *slot.icon < icon) slot.icon.reset();
  }
}

}  // namespace fracticon::platform

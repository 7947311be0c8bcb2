// The shared memory the window icon goes to a Wayland compositor in: a few 128 x 128 ARGB8888
// buffers in one pool, made once for the whole run, and which of them the compositor may still
// read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "renderer/pixels.h"

struct wl_buffer;
struct wl_shm;
struct wl_shm_pool;

namespace fracticon::platform {

// A toplevel icon's buffer is never released by the compositor (the protocol leaves
// wl_buffer.release unused) and its contents must not change while the icon it went into is the
// toplevel's, set or still to be applied: the compositor may read the pixels at any time until
// then. So a buffer is taken again only once the compositor has applied a later icon. Icons are
// numbered in the order they are sent; the owner says which buffer went into which icon and which
// icon the compositor has applied.
class WaylandIconBuffers {
 public:
  // One buffer holds the icon the compositor shows, one the icon on its way to it, and one more
  // lets a frame go out while the compositor's word on the last one is late.
  static constexpr int kCount = 3;

  // Makes the pool and its buffers on `shm` (their events, none used, go to shm's queue). made()
  // says whether that worked.
  explicit WaylandIconBuffers(wl_shm* shm);
  ~WaylandIconBuffers();
  WaylandIconBuffers(const WaylandIconBuffers&) = delete;
  WaylandIconBuffers& operator=(const WaylandIconBuffers&) = delete;

  bool made() const { return pool_ != nullptr; }

  // A buffer that no icon the compositor may read holds, or nothing while each is held.
  std::optional<int> free_buffer() const;

  // The buffer's pixels (128 rows of 128, B, G, R, A bytes each) and its protocol object.
  std::uint8_t* pixels(int index);
  wl_buffer* buffer(int index) { return slots_[static_cast<std::size_t>(index)].buffer; }

  // The buffer went into icon number `icon`: it is held until a later icon is applied.
  void hold(int index, std::uint64_t icon);

  // The compositor has applied icon number `icon`: it reads no buffer of an earlier icon again.
  void applied(std::uint64_t icon);

 private:
  struct Slot {
    wl_buffer* buffer = nullptr;
    std::optional<std::uint64_t> icon;  // the icon that holds it, while one may
  };

  static constexpr std::size_t kBytes = std::size_t{kIconBytes} * kCount;

  void* memory_ = nullptr;  // mapped; kBytes long
  wl_shm_pool* pool_ = nullptr;
  std::array<Slot, kCount> slots_{};
};

}  // namespace fracticon::platform

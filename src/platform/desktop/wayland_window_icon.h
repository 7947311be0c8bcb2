// Hands a window's icon to the Wayland compositor as its toplevel's icon (xdg-toplevel-icon-v1),
// where the window runs on Qt's Wayland platform and the compositor takes such icons.
#pragma once

#include <QWindow>
#include <cstdint>
#include <deque>
#include <memory>

struct wl_callback;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct xdg_toplevel_icon_manager_v1;

namespace fracticon::platform {

class WaylandIconBuffers;

// Speaks on Qt's own connection to the compositor, since the toplevel is one of Qt's objects there
// (Qt's platform native interface hands out the connection, and each shown window's xdg_toplevel
// and wl_surface), but on an event queue of its own, which only this object dispatches: Qt never
// runs its callbacks, and it reads none of Qt's events.
//
// Every frame becomes a new icon object with one 128 x 128 buffer, set on the toplevel and
// destroyed at once (the protocol keeps the icon set), and the surface is committed, which
// applies the icon (the protocol's double-buffered state). A sync after that commit tells when
// the compositor has applied it, and so which earlier buffers it no longer reads. Nothing in a
// frame waits for the compositor: its answers are taken as they have come, at the next frame.
class WaylandWindowIcon {
 public:
  // Binds the compositor's icon manager and shared memory, in one round trip on the queue of its
  // own (at start-up, never in a frame).
  explicit WaylandWindowIcon(QWindow& window);
  ~WaylandWindowIcon();
  WaylandWindowIcon(const WaylandWindowIcon&) = delete;
  WaylandWindowIcon& operator=(const WaylandWindowIcon&) = delete;

  // Whether the window is on Qt's Wayland platform and its compositor takes toplevel icons, with
  // the buffers made: then set() is the way to the icon, and QWindow::setIcon (which Qt before
  // 6.10 does not pass on there) is not.
  bool available() const { return buffers_ != nullptr; }

  // Makes the frame (128 x 128, premultiplied R, G, B, A) the icon of the window's toplevel. Does
  // nothing while the window has no toplevel (hidden), and leaves a frame out while the compositor
  // may still read every buffer (it is late applying the last icons; a later frame goes instead).
  void set(const std::uint8_t* frame);

 private:
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version);
  static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);
  static void on_applied(void* data, wl_callback* callback, std::uint32_t serial);
  void release();

  QWindow& window_;
  wl_display* display_ = nullptr;    // Qt's connection
  wl_event_queue* queue_ = nullptr;  // this object's queue on it
  wl_display* on_queue_ = nullptr;   // a stand-in for the display whose new objects go to queue_
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_toplevel_icon_manager_v1* manager_ = nullptr;
  std::unique_ptr<WaylandIconBuffers> buffers_;
  std::uint64_t icons_sent_ = 0;  // the number of the last icon sent
  // The syncs sent after each icon's commit and not yet answered, oldest first, with the number of
  // the icon each follows. The compositor answers them in the order they were sent.
  struct Sync {
    wl_callback* callback;
    std::uint64_t icon;
  };
  std::deque<Sync> syncs_;
};

}  // namespace fracticon::platform

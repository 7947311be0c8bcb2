/*
 * Sends frames to a Wayland compositor as the icon of Qt's toplevel, on Qt's connection but with a
 * separate event queue. The constructor binds the two globals it needs and makes the shared
 * buffers; if that fails it tears everything down and buffers_ stays null, which available()
 * reports. Each set() first takes in answers to earlier icons, which free buffers through
 * on_applied(), then fills a free buffer, sends it and asks for the next answer.
 */
#include "platform/desktop/wayland_window_icon.h"

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstring>

#include "platform/desktop/wayland_icon_buffers.h"
#include "platform/pixels/pixel_conversion.h"
#include "xdg-shell-client-protocol.h"
#include "xdg-toplevel-icon-v1-client-protocol.h"

namespace fracticon::platform {
namespace {

// The Wayland object Qt's platform plugin keeps under `name` for the window, or for the whole
// connection when `window` is null; null where there is none (not Wayland, or not shown).
void* qt_wayland_object(const char* name, QWindow* window) {
  QPlatformNativeInterface* const native = QGuiApplication::platformNativeInterface();
  if (native == nullptr) return nullptr;
  return window != nullptr ? native->nativeResourceForWindow(name, window)
                           : native->nativeResourceForIntegration(name);
}

}  // namespace

WaylandWindowIcon::WaylandWindowIcon(QWindow& window) : window_(window) {
  // Matched by prefix, so plugin names such as wayland-egl pass too.
  if (!QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"))) return;
  display_ = static_cast<wl_display*>(qt_wayland_object("wl_display", nullptr));
  if (display_ == nullptr) return;
  queue_ = wl_display_create_queue(display_);
  // The queue is set on a wrapper, not on display_ itself, which would move Qt's own new objects
  // here. The registry made through it, and what is bound from that, inherit queue_.
  on_queue_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(on_queue_), queue_);
  registry_ = wl_display_get_registry(on_queue_);
  // Static because libwayland keeps the pointer to the listener and does not copy the struct.
  static const wl_registry_listener listener = {&WaylandWindowIcon::on_global,
                                                &WaylandWindowIcon::on_global_remove};
  wl_registry_add_listener(registry_, &listener, this);
  // The globals come in the answer to the registry's request: one round trip, here at start-up.
  if (wl_display_roundtrip_queue(display_, queue_) < 0 || shm_ == nullptr || manager_ == nullptr) {
    release();
    return;
  }
  auto buffers = std::make_unique<WaylandIconBuffers>(shm_);
  if (!buffers->made()) {
    release();
    return;
  }
  buffers_ = std::move(buffers);
  wl_display_flush(display_);
}

WaylandWindowIcon::~WaylandWindowIcon() { release(); }

// Runs after a failed set-up and again from the destructor, so it clears each pointer it has dealt
// with. The objects attached to queue_ go before the queue itself, and unanswered syncs are
// destroyed so that none can call back into a dead object. The connection is Qt's: it is flushed,
// not closed.
void WaylandWindowIcon::release() {
  buffers_.reset();
  for (const Sync& sync : syncs_) wl_callback_destroy(sync.callback);
  syncs_.clear();
  if (manager_ != nullptr) xdg_toplevel_icon_manager_v1_destroy(manager_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (on_queue_ != nullptr) wl_proxy_wrapper_destroy(on_queue_);
  if (queue_ != nullptr) wl_event_queue_destroy(queue_);
  if (display_ != nullptr) wl_display_flush(display_);
  manager_ = nullptr;
  shm_ = nullptr;
  registry_ = nullptr;
  on_queue_ = nullptr;
  queue_ = nullptr;
  display_ = nullptr;
}

void WaylandWindowIcon::on_global(void* data, wl_registry* registry, std::uint32_t name,
                                  const char* interface, std::uint32_t /*version*/) {
  auto* self = static_cast<WaylandWindowIcon*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && self->shm_ == nullptr) {
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_toplevel_icon_manager_v1_interface.name) == 0 &&
             self->manager_ == nullptr) {
    self->manager_ = static_cast<xdg_toplevel_icon_manager_v1*>(
        wl_registry_bind(registry, name, &xdg_toplevel_icon_manager_v1_interface, 1));
  }
}

// Does nothing, but the listener needs an entry here: libwayland aborts when an event arrives for
// a null handler.
void WaylandWindowIcon::on_global_remove(void*, wl_registry*, std::uint32_t) {}

// The answer to the sync sent after an icon's commit. If icons 1, 2 and 3 hold buffers 0, 1 and 2,
// the answer for icon 2 frees buffer 0 only: icon 2 may still be the one on show.
void WaylandWindowIcon::on_applied(void* data, wl_callback* callback, std::uint32_t) {
  auto* self = static_cast<WaylandWindowIcon*>(data);
  const auto sync = std::find_if(self->syncs_.begin(), self->syncs_.end(),
                                 [callback](const Sync& s) { return s.callback == callback; });
  wl_callback_destroy(callback);
  if (sync == self->syncs_.end()) return;
  self->buffers_->applied(sync->icon);
  self->syncs_.erase(sync);
}

void WaylandWindowIcon::set(const std::uint8_t* frame) {
  // The compositor's answers that Qt's reading of the connection has put on this queue so far;
  // waits for none.
  wl_display_dispatch_queue_pending(display_, queue_);

  auto* const toplevel = static_cast<xdg_toplevel*>(qt_wayland_object("xdg_toplevel", &window_));
  auto* const surface = static_cast<wl_surface*>(qt_wayland_object("surface", &window_));
  if (toplevel == nullptr || surface == nullptr) return;
  // Looked up after the dispatch above, so that buffers freed by answers already received count as
  // free.
  const std::optional<int> index = buffers_->free_buffer();
  if (!index) return;

  to_premultiplied_bgra(frame, buffers_->pixels(*index), kIconSide * kIconSide);
  xdg_toplevel_icon_v1* const icon = xdg_toplevel_icon_manager_v1_create_icon(manager_);
  xdg_toplevel_icon_v1_add_buffer(icon, buffers_->buffer(*index), 1);
  xdg_toplevel_icon_manager_v1_set_icon(manager_, toplevel, icon);
  xdg_toplevel_icon_v1_destroy(icon);
  wl_surface_commit(surface);
  // Numbers start at 1; the sync below is stored under the same number.
  buffers_->hold(*index, ++icons_sent_);

  static const wl_callback_listener applied = {&WaylandWindowIcon::on_applied};
  // Requested after the commit, since requests are handled in order, and through the wrapper, so
  // that the answer lands on queue_.
  wl_callback* const sync = wl_display_sync(on_queue_);
  wl_callback_add_listener(sync, &applied, this);
  syncs_.push_back({sync, icons_sent_});
  // Sends what fits in the socket now; the rest goes with the next write on the connection.
  wl_display_flush(display_);
}

}  // namespace fracticon::platform

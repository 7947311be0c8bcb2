#include "platform/app/wayland_display_probe.h"

#include <wayland-client.h>

#include <cstring>

#include "platform/app/answer_within.h"

namespace fracticon::platform {
namespace {

// The global of the toplevel icon protocol, as the compositor names it.
constexpr char kIconManager[] = "xdg_toplevel_icon_manager_v1";

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, kIconManager) == 0) *static_cast<bool*>(data) = true;
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

WaylandAnswer ask() {
  wl_display* const display = wl_display_connect(nullptr);
  if (display == nullptr) return WaylandAnswer::kNoConnection;
  bool icons = false;
  static const wl_registry_listener listener = {&on_global, &on_global_remove};
  wl_registry* const registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &icons);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return WaylandAnswer::kNoConnection;
  return icons ? WaylandAnswer::kTakesIcons : WaylandAnswer::kNoIcons;
}

}  // namespace

WaylandAnswer ask_wayland_compositor(std::chrono::milliseconds wait) {
  // Without a thread to spare Qt connects without the check, and the check once Qt is up (the
  // icon manager on Qt's own connection) decides.
  return answer_within<WaylandAnswer>(wait, &ask, WaylandAnswer::kTakesIcons)
      .value_or(WaylandAnswer::kSilent);
}

}  // namespace fracticon::platform

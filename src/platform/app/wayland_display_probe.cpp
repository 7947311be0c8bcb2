#include "platform/app/wayland_display_probe.h"

#include <wayland-client.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace fracticon::platform {
namespace {

// The global of the toplevel icon protocol, as the compositor names it.
constexpr char kIconManager[] = "xdg_toplevel_icon_manager_v1";

struct Probe {
  std::mutex lock;
  std::condition_variable done;
  bool answered = false;
  WaylandAnswer answer = WaylandAnswer::kNoConnection;
};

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
  auto probe = std::make_shared<Probe>();
  std::thread asker;
  try {
    asker = std::thread([probe] {
      const WaylandAnswer answer = ask();
      const std::lock_guard<std::mutex> held(probe->lock);
      probe->answered = true;
      probe->answer = answer;
      probe->done.notify_one();
    });
  } catch (const std::system_error&) {
    return ask();  // no thread to spare: asked here, without the bound
  }
  asker.detach();

  std::unique_lock<std::mutex> held(probe->lock);
  if (!probe->done.wait_for(held, wait, [&probe] { return probe->answered; })) {
    return WaylandAnswer::kSilent;
  }
  return probe->answer;
}

}  // namespace fracticon::platform

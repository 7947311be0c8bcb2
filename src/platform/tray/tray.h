// The tray icon by whichever way the desktop's tray takes it: a StatusNotifierItem while a watcher
// is on the session bus, else (on X11) an XEmbed icon in the X11 tray, if there is one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/tray/tray_icon.h"
#include "platform/tray/x11_tray_icon.h"

namespace fracticon::platform {

class Tray {
 public:
  explicit Tray(const TrayIcon::Actions& actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // False when no tray can ever take the icon: no session bus and no X11 display.
  bool reachable() const { return sni_.may_reach() || x11_.available(); }
  // True while a tray shows the icon, by either way.
  bool in_tray() const { return sni_.registered() || x11_.docked(); }

  // The frame for both ways (see TrayIcon::show_frame); each does only the work its tray asks for.
  void show_frame(const std::uint8_t* premultiplied_rgba);
  void preview_shown_changed() { sni_.preview_shown_changed(); }

  // From now on, calls `give_up(message)` from show_frame once no tray has held the icon for
  // `wait_ms`; the message says what the session bus, its watcher and the X11 tray did.
  void end_when_away(int wait_ms, std::function<void(const std::string&)> give_up);

 private:
  // While a StatusNotifierItem watcher is on the bus, it has the icon: trays that speak both
  // (xfce4-panel, KDE's) get the StatusNotifierItem alone.
  void choose_way() { x11_.set_enabled(!sni_.watcher_present()); }

  std::string no_tray_message() const;

  TrayIcon sni_;
  X11TrayIcon x11_;
  std::chrono::milliseconds wait_{0};
  std::function<void(const std::string&)> give_up_;
  std::chrono::steady_clock::time_point last_in_tray_{};
};

}  // namespace fracticon::platform

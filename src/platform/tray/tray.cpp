#include "platform/tray/tray.h"

#include <utility>

namespace fracticon::platform {

Tray::Tray(const TrayIcon::Actions& actions)
    : sni_(actions),
      x11_(X11TrayIcon::Actions{
          [show = actions.show_preview, shown = actions.preview_shown] { show(!shown()); }}) {
  choose_way();
}

Tray::~Tray() = default;

void Tray::show_frame(const std::uint8_t* premultiplied_rgba) {
  // The item's bus traffic, a watcher's coming or going among it, is read here.
  sni_.show_frame(premultiplied_rgba);
  choose_way();
  x11_.show_frame(premultiplied_rgba);
  if (!give_up_) return;
  const auto now = std::chrono::steady_clock::now();
  if (in_tray()) {
    last_in_tray_ = now;
  } else if (now - last_in_tray_ >= wait_) {
    std::exchange(give_up_, {})(no_tray_message());
  }
}

void Tray::end_when_away(int wait_ms, std::function<void(const std::string&)> give_up) {
  wait_ = std::chrono::milliseconds(wait_ms);
  give_up_ = std::move(give_up);
  last_in_tray_ = std::chrono::steady_clock::now();
}

std::string Tray::no_tray_message() const {
  std::string why = sni_.why_not_registered();
  // While a watcher is there, the X11 tray is not asked.
  if (!sni_.watcher_present()) {
    if (!x11_.available()) {
      why += ", and no X11 display";
    } else if (x11_.ever_docked()) {
      why += ", and the X11 tray let the icon go";
    } else {
      why += ", and no X11 tray";
    }
  }
  return "no system tray took the icon within " + std::to_string(wait_.count() / 1000) + " s (" +
         why + "); run without --tray to see the icon in a window";
}

}  // namespace fracticon::platform

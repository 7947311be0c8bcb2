#include "platform/tray.h"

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
}

}  // namespace fracticon::platform

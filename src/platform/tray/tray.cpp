#include "platform/tray/tray.h"

#include <utility>

#include "platform/messages/user_messages.h"

namespace fracticon::platform {

Tray::Tray(const TrayActions& actions, TrayRate rate, TrayWaits waits)
    : waits_(waits),
      sni_(actions, rate, waits.host_quiet),
      x11_menu_(actions.menu),
      x11_tooltip_(QStringLiteral("fracticon")),
      x11_(XEmbedTrayIcon::Actions{
          actions.activate,
          [this](int x, int y, xcb_timestamp_t time) { x11_menu_.open(x, y, time); },
          [this](int x, int y) { x11_tooltip_.pointer_at(x, y); },
          [this] { x11_tooltip_.hide(); }}) {
  // The way follows the watcher at once: a watcher that takes the item never sees it beside an
  // X11 tray icon.
  sni_.on_watcher_changed([this] { choose_way(); });
  choose_way();
}

Tray::~Tray() = default;

void Tray::show_frame(const QImage& frame) {
  // The item's bus traffic, a watcher's coming or going among it, is read here.
  sni_.show_frame(frame);
  choose_way();
  x11_.show_frame(frame);
  if (!give_up_) return;
  const auto now = std::chrono::steady_clock::now();
  // An X11 tray may take the icon and let it go between two frames.
  been_in_tray_ = been_in_tray_ || in_tray() || x11_.ever_docked();
  if (in_tray()) {
    last_in_tray_ = now;
    last_way_ = sni_.registered() ? Way::kStatusNotifierItem : Way::kX11;
  } else if (now - last_in_tray_ >= (been_in_tray_ ? waits_.for_return : waits_.for_tray)) {
    std::exchange(give_up_, {})(no_tray_message());
  }
}

std::optional<std::string> Tray::require_tray(std::function<void(const std::string&)> give_up) {
  if (!reachable()) {
    return "--tray needs the session D-Bus, and there is none (DBUS_SESSION_BUS_ADDRESS)";
  }
  give_up_ = std::move(give_up);
  last_in_tray_ = std::chrono::steady_clock::now();
  return std::nullopt;
}

std::string Tray::no_tray_message() const {
  // The tray that had the icon first, then what each way finds now.
  std::string why;
  if (last_way_ == Way::kStatusNotifierItem) why = "the StatusNotifierItem tray let the icon go: ";
  why += sni_.why_not_registered();
  // While a watcher is there, the X11 tray is not asked.
  if (!sni_.watcher_present()) {
    if (!x11_.available()) {
      why += ", and no X11 display";
    } else if (last_way_ == Way::kX11 || (last_way_ == Way::kNone && x11_.ever_docked())) {
      why += ", and the X11 tray let the icon go";
    } else {
      why += ", and no X11 tray";
    }
  }
  const auto wait = been_in_tray_ ? waits_.for_return : waits_.for_tray;
  return std::string("no system tray took the icon") + (been_in_tray_ ? " back" : "") + " within " +
         seconds_text(wait) + " (" + why + "); run without --tray to see the icon in a window";
}

}  // namespace fracticon::platform

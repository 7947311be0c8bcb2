// The tray icon by whichever way the desktop's tray takes it: a StatusNotifierItem while a watcher
// is on the session bus, else (on X11) an XEmbed icon in the X11 tray, if there is one.
#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/sink/frame_sink.h"
#include "platform/tray/status_notifier_item.h"
#include "platform/tray/x11_tooltip.h"
#include "platform/tray/x11_tray_menu.h"
#include "platform/tray/xembed_tray_icon.h"

namespace fracticon::platform {

// How long --tray gives a tray to take the icon at start, and to take it back after a tray let it
// go: time for a panel to restart, by hand or by the session that runs it.
inline constexpr std::chrono::milliseconds kTrayWait{2000};
inline constexpr std::chrono::milliseconds kTrayReturnWait{10000};

// The tray's waits: those above, and the icon's pause after a host comes. Tests shorten them.
struct TrayWaits {
  std::chrono::milliseconds for_tray = kTrayWait;
  std::chrono::milliseconds for_return = kTrayReturnWait;
  StatusNotifierItem::HostQuiet host_quiet{};
};

class Tray : public FrameSink {
 public:
  // The StatusNotifierItem changes at `rate` (the XEmbed icon with every frame).
  Tray(const TrayActions& actions, TrayRate rate, TrayWaits waits = {});
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // False when no tray can ever take the icon: no session bus and no X11 display.
  bool reachable() const { return sni_.may_reach() || x11_.available(); }
  // True while a tray shows the icon, by either way.
  bool in_tray() const { return sni_.registered() || x11_.docked(); }

  // The frame for both ways (see StatusNotifierItem::show_frame); each does only the work its
  // tray asks for.
  void show_frame(const QImage& frame) override;
  void preview_shown_changed() {
    sni_.preview_shown_changed();
    x11_menu_.refresh();
  }

  // What --tray asks: a tray takes the icon within kTrayWait of now, and takes it back within
  // kTrayReturnWait of losing it (or the waits given) (its bus restarted, its host went). From now
  // on, calls `give_up(message)` from show_frame once no tray has held the icon for that long; the
  // message says what the session bus, its watcher and the X11 tray did. Returns instead the
  // message to end with at once when no tray can ever take the icon.
  std::optional<std::string> require_tray(std::function<void(const std::string&)> give_up);

 private:
  // While a StatusNotifierItem watcher is on the bus, it has the icon: trays that speak both
  // (xfce4-panel, KDE's) get the StatusNotifierItem alone.
  void choose_way() { x11_.set_enabled(!sni_.watcher_present()); }

  std::string no_tray_message() const;

  TrayWaits waits_;
  StatusNotifierItem sni_;
  // The XEmbed icon's menu and tooltip, which X11 trays do not draw: made before the icon that
  // opens them, and gone after it.
  X11TrayMenu x11_menu_;
  X11Tooltip x11_tooltip_;
  XEmbedTrayIcon x11_;
  std::function<void(const std::string&)> give_up_;
  std::chrono::steady_clock::time_point last_in_tray_{};
  bool been_in_tray_ = false;  // since require_tray
  // The way the icon was last in a tray by, since require_tray: the one that let it go.
  enum class Way { kNone, kStatusNotifierItem, kX11 } last_way_ = Way::kNone;
};

}  // namespace fracticon::platform

// The tray way out: the frame as a StatusNotifierItem on the session D-Bus, the tray icon of
// desktops that show no window icons (wlroots bars) and of most that do. Speaks D-Bus only, so it
// works on every Qt platform (xcb, wayland, offscreen).
//
// Its bus traffic is answered from the event loop as it comes (SessionBus), and each show_frame
// announces the new frame with NewIcon: a host's read after it gets that frame. A host thus sees
// every frame; hosts that show only a few changes a second cleanly get fewer (see show_frame and
// TrayHosts). IconPixmap is answered once a frame per caller at most (see FramePacing).
#pragma once

#include <systemd/sd-bus.h>

#include <QImage>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/session_bus.h"
#include "platform/tray/dbus_menu.h"
#include "platform/tray/frame_pacing.h"
#include "platform/tray/icon_pixmap.h"
#include "platform/tray/icon_rate.h"
#include "platform/tray/tray_actions.h"
#include "platform/tray/tray_hosts.h"
#include "renderer/pixels.h"

namespace fracticon::platform {

// How many frames a second the tray icon changes: the frame rate, or fewer.
struct TrayRate {
  int frames_per_second = 20;  // the frames drawn a second
  // The tray's own rate the user chose (at most the frame rate); else each host's (TrayHosts).
  std::optional<int> chosen;
};

class StatusNotifierItem {
 public:
  using Actions = TrayActions;

  // How long the icon pauses after a host comes, and how seldom (below).
  struct HostQuiet;

  // Starts connecting to the session bus, never waiting for it; once connected, the item is
  // published and registers with the tray host's watcher (once the first frame is in), and again
  // whenever a watcher (re)appears or the connection comes back after a loss. The icon pauses
  // after a host comes as `quiet` says, else as the constants below say.
  StatusNotifierItem(Actions actions, TrayRate rate);
  StatusNotifierItem(Actions actions, TrayRate rate, HostQuiet quiet);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // False when no session bus is known: then nothing will ever show.
  bool may_reach() const { return bus_ != nullptr; }
  bool on_bus() const { return bus_ != nullptr && bus_->connected(); }
  // True while a watcher is on the bus, and while one has accepted the item.
  bool watcher_present() const { return on_bus() && !watcher_owner_.empty(); }
  bool registered() const { return on_bus() && registered_; }

  // Calls `changed()` each time a watcher comes or goes (watcher_present() changed), before the
  // item registers with a new one.
  void on_watcher_changed(std::function<void()> changed) {
    on_watcher_changed_ = std::move(changed);
  }

  // Why the item is not in a tray now, for the user: what the bus or the watcher did.
  std::string why_not_registered() const;

  // A new frame, 128 x 128 premultiplied R, G, B, A (shared, not copied). Answers what came since
  // the last frame (the IconPixmap entries are built only when a host reads them) and announces
  // NewIcon, or skips the frame: hosts that show only a few changes a second get the newest frame
  // once at least 1/N s have passed since the last NewIcon (N their rate), and reads in between
  // answer the frame last announced; for kQuietAfterHost after a host comes (TrayHosts), no
  // NewIcon goes out (a host that is starting misses them and may never draw the icon again).
  // Such a pause starts at most once in kQuietAtMostOnceIn, however hosts come and go.
  void show_frame(const QImage& frame);
  static constexpr std::chrono::seconds kQuietAfterHost{5};
  // The longest the icon stands still for a pause, from the last NewIcon: 5 s less a frame at 20
  // a second, since the first NewIcon after it goes out with a frame.
  static constexpr std::chrono::milliseconds kLongestStill{4950};
  static constexpr std::chrono::seconds kQuietAtMostOnceIn{30};
  // Those waits as this item keeps them (tests shorten them): the icon stands still for at most
  // longest_still() in any at_most_once_in, just under the pause as kLongestStill is.
  struct HostQuiet {
    std::chrono::milliseconds after_host = kQuietAfterHost;
    std::chrono::milliseconds at_most_once_in = kQuietAtMostOnceIn;
    std::chrono::milliseconds longest_still() const {
      return after_host - (kQuietAfterHost - kLongestStill);
    }
  };

  // Tells the hosts' menus that the preview was shown or hidden.
  void preview_shown_changed();

 private:
  enum class Registration { kNone, kWaiting, kNoAnswer, kRefused, kAccepted };

  void connected();
  // The watcher's owner is now `owner` ("": none): the item registers with each new one.
  void watcher_changed(const std::string& owner);
  // A host came (TrayHosts): the icon pauses, unless it paused too lately.
  void host_came();
  // Answers what came, and registers once the first frame is in.
  void pump();
  void register_with_watcher();
  // The calls the vtable does not answer itself: reads of IconPixmap, paced (FramePacing).
  bool first(sd_bus_message* call);
  // Answers a read of IconPixmap (Get) or of all properties (GetAll) with the frame of now.
  void answer_read(sd_bus_message* call);
  int write_icon_pixmap(sd_bus_message* out);
  static int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* self, sd_bus_error*);
  static int activate(sd_bus_message* call, void* self, sd_bus_error*);
  static const sd_bus_vtable kVtable[];
  // The frames a second the tray icon changes now; 0: every frame.
  int tray_rate() const;
  // Runs an action from the event loop, outside the frame hand-over that read its call.
  void later(std::function<void()> action);

  Actions actions_;
  std::unique_ptr<SessionBus> bus_;
  std::string service_;
  std::unique_ptr<FramePacing> pacing_;
  TrayRate rate_;
  HostQuiet quiet_;
  std::unique_ptr<TrayHosts> hosts_;
  std::chrono::steady_clock::time_point last_new_icon_{};
  IconRate icon_rate_;  // which frames are announced at a host's rate
  std::chrono::steady_clock::time_point quiet_until_{};  // no NewIcon before then
  // When the last pause began.
  std::optional<std::chrono::steady_clock::time_point> quiet_since_;
  std::unique_ptr<DBusMenu> menu_;
  // The frame rate from which the bus is read once a frame only (see show_frame).
  static constexpr int kFramesPaced = 20;
  QObject context_;  // owns the actions waiting for the event loop
  std::function<void()> on_watcher_changed_;
  // The watcher's unique name, "" while none is on the bus.
  std::string watcher_owner_;
  bool registered_ = false;
  Registration registration_ = Registration::kNone;
  std::string refusal_;  // the watcher's error, when it refused the item
  bool register_on_first_frame_ = false;
  bool have_frame_ = false;

  // The frame last announced (every frame, while each one is), premultiplied R, G, B, A.
  QImage frame_;
  // Its IconPixmap entries (see IconPixmap), made once a host asked for them.
  bool encoded_ = false;
  IconPixmap pixmap_;
};

}  // namespace fracticon::platform

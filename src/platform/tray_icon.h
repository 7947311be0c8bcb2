// The tray way out: the frame as a StatusNotifierItem on the session D-Bus, the tray icon of
// desktops that show no window icons (wlroots bars) and of most that do. Speaks D-Bus only, so it
// works on every Qt platform (xcb, wayland, offscreen).
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dbus_menu.h"
#include "renderer/pixels.h"

namespace fracticon::platform {

class TrayIcon : public QDBusVirtualObject {
 public:
  // The entries of IconPixmap: the frame itself, and a small one for hosts that draw 16-24 px and
  // take the entry nearest their size.
  static constexpr int kSmallSide = 22;

  struct Actions {
    std::function<bool()> preview_shown;
    std::function<void(bool)> show_preview;
    std::function<void()> quit;
  };

  // Publishes the item on the session bus and registers it with the tray host's watcher once the
  // first frame is in, and again whenever a watcher (re)appears.
  explicit TrayIcon(Actions actions);
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // False when there is no session bus to publish on: then nothing will ever show.
  bool on_bus() const { return bus_.has_value(); }
  // True while a watcher has accepted the item.
  bool registered() const { return registered_; }

  // A new frame, 128 x 128 both: the straight-alpha icon words every sink shares and the
  // premultiplied R, G, B, A bytes the small entry is scaled from. Keeps both and announces
  // NewIcon; the IconPixmap entries are built only when a host reads them.
  void show_frame(const std::uint32_t* straight_argb, const std::uint8_t* premultiplied_rgba);

  // Tells the hosts' menus that the preview was shown or hidden.
  void preview_shown_changed();

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void register_with_watcher();
  void set_registered(bool registered);
  QVariant property(const QString& name);
  QVariantMap all_properties();
  QVariant icon_pixmap();
  static QVariant make_icon_pixmap(const std::uint32_t* straight_argb,
                                   const std::uint8_t* premultiplied_rgba);

  Actions actions_;
  std::optional<QDBusConnection> bus_;
  QString service_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  std::unique_ptr<DBusMenu> menu_;
  bool registered_ = false;

  // The last frame as it came, and its IconPixmap entries once a host asked for them. Written by
  // show_frame on the main thread, read by handleMessage on Qt's D-Bus thread: under `frame_lock_`.
  std::mutex frame_lock_;
  std::vector<std::uint32_t> straight_;
  std::vector<std::uint8_t> premultiplied_;
  bool have_frame_ = false;
  bool register_on_first_frame_ = false;
  std::uint64_t frame_number_ = 0;
  std::uint64_t built_frame_ = ~std::uint64_t{0};
  std::uint64_t read_frame_ = ~std::uint64_t{0};  // the last frame a host read
  QVariant built_pixmap_;
};

}  // namespace fracticon::platform

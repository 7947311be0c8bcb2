#include "platform/tray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace fracticon::platform {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

}  // namespace

Tray::Tray(const TrayIcon::Actions& actions)
    : sni_(actions),
      x11_(X11TrayIcon::Actions{
          [show = actions.show_preview, shown = actions.preview_shown] { show(!shown()); }}) {
  if (!x11_.available()) return;
  if (!sni_.on_bus()) {
    x11_.set_enabled(true);
    return;
  }
  // Trays that speak both (xfce4-panel, KDE's) get the StatusNotifierItem alone.
  QDBusConnection bus = QDBusConnection::sessionBus();
  watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcher), bus,
                                                   QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher_.get(),
                   [this](const QString&, const QString&, const QString& owner) {
                     x11_.set_enabled(owner.isEmpty());
                   });
  x11_.set_enabled(!bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcher)).value());
}

Tray::~Tray() = default;

void Tray::show_frame(const std::uint32_t* straight_argb, const std::uint8_t* premultiplied_rgba) {
  sni_.show_frame(straight_argb, premultiplied_rgba);
  x11_.show_frame(premultiplied_rgba);
}

}  // namespace fracticon::platform

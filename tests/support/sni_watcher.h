// A tray host's side of the StatusNotifierItem protocol, just enough to test an item with: owns
// org.kde.StatusNotifierWatcher on a bus, takes registrations, counts NewIcon and reads the item.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace fracticon::testing {

// Runs the Qt event loop until `done` or `timeout`; returns `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// One entry of IconPixmap: width, height, 0xAARRGGBB words (from the network byte order).
struct IconEntry {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// One menu entry from GetLayout: id and label.
struct MenuEntry {
  int id = 0;
  QString label;
  QVariantMap properties;
};

class TestWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  // What items ask before they register (some only register where a host is said to be).
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)

 public:
  // Connects to the bus at `address` on a connection of its own and owns the watcher's name there.
  // One that does not `answer` takes registrations and never replies to them (nor reads the item).
  explicit TestWatcher(const QString& address, bool answer = true);
  ~TestWatcher() override;

  bool ok() const { return ok_; }
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  int registrations() const { return registrations_; }
  int new_icons() const { return new_icons_; }
  // How many IconPixmap entries the item had when it registered (a host reads them at once).
  int entries_at_registration() const { return entries_at_registration_; }

  // The last registered item: its name, its properties, its icon, its methods and its menu.
  const QString& item() const { return item_; }
  QVariantMap item_properties();
  std::vector<IconEntry> icon_pixmap();
  bool call_item(const QString& method, const QVariantList& arguments);
  std::vector<MenuEntry> menu();
  // The layout's revision in the last menu() read.
  unsigned menu_revision() const { return menu_revision_; }
  bool click_menu(int id);
  // From now on, counts the menu's LayoutUpdated signals and keeps what its
  // ItemsPropertiesUpdated signals said changed: (entry id, its changed properties), in order.
  bool watch_menu();
  int layout_updates() const { return layout_updates_; }
  const std::vector<std::pair<int, QVariantMap>>& updated_properties() const {
    return updated_properties_;
  }
  // Says, as a watcher does when a host registers with it, that a host is there
  // (StatusNotifierHostRegistered), `times` times over; the host itself is another connection's
  // business.
  bool announce_host(int times = 1);
  // Any call to the registered item's connection, answered or failed (the message tells).
  QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments);

 public slots:
  void RegisterStatusNotifierItem(const QString& service);

 private slots:
  void new_icon() { ++new_icons_; }
  void layout_updated() { ++layout_updates_; }
  void items_properties_updated(const QDBusMessage& signal);

 private:
  QString name_;
  QDBusConnection bus_;
  bool ok_ = false;
  bool answer_ = true;
  int registrations_ = 0;
  int new_icons_ = 0;
  int entries_at_registration_ = -1;
  QString item_;
  QString menu_path_;
  unsigned menu_revision_ = 0;
  int layout_updates_ = 0;
  std::vector<std::pair<int, QVariantMap>> updated_properties_;
};

}  // namespace fracticon::testing

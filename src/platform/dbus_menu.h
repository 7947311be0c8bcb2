// The tray icon's menu, published on D-Bus as com.canonical.dbusmenu (what tray hosts read a
// StatusNotifierItem's menu through): "Show preview" with a check mark, and "Quit".
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <functional>

namespace fracticon::platform {

class DBusMenu : public QDBusVirtualObject {
 public:
  static constexpr char kPath[] = "/MenuBar";

  struct Actions {
    std::function<bool()> preview_shown;
    std::function<void(bool)> show_preview;
    std::function<void()> quit;
  };

  // Publishes the menu at kPath on `connection`.
  DBusMenu(QDBusConnection connection, Actions actions);
  ~DBusMenu() override;

  // Tells the hosts that the check mark changed.
  void preview_shown_changed();

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void clicked(int id, const QString& event, bool preview_shown);

  QDBusConnection connection_;
  Actions actions_;
  unsigned revision_ = 1;
};

}  // namespace fracticon::platform

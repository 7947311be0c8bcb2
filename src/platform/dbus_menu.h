// The tray icon's menu, published on D-Bus as com.canonical.dbusmenu (what tray hosts read a
// StatusNotifierItem's menu through): "Show preview" with a check mark, and "Quit".
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <vector>

#include "platform/dbus_object.h"
#include "platform/session_bus.h"

namespace fracticon::platform {

class DBusMenu {
 public:
  static constexpr char kPath[] = "/MenuBar";

  struct Actions {
    std::function<bool()> preview_shown;
    std::function<void(bool)> show_preview;
    std::function<void()> quit;
  };

  // Publishes the menu at kPath on `bus`, which must outlive it; calls are answered from its pump.
  DBusMenu(SessionBus& bus, Actions actions);

  // Tells the hosts that the check mark changed.
  void preview_shown_changed();

 private:
  bool handle(DBusMessage* call);
  void clicked(int id, const char* event, bool preview_shown);

  SessionBus& bus_;
  Actions actions_;
  std::vector<DBusProperty> properties_;
  unsigned revision_ = 1;
};

}  // namespace fracticon::platform

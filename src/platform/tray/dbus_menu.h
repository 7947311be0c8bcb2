// The tray icon's menu, published on D-Bus as com.canonical.dbusmenu (what tray hosts read a
// StatusNotifierItem's menu through): "Show preview" with a check mark, and "Quit".
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <memory>

#include "platform/tray/dbus_object.h"
#include "platform/tray/session_bus.h"

namespace fracticon::platform {

class DBusMenu {
 public:
  static constexpr char kPath[] = "/MenuBar";
  // The most ids, property names or events one call may list: the menu has three entries and
  // a handful of properties, and a longer list would only make a long reply.
  static constexpr int kMaxListed = 256;
  // The layout's revision: its entries never change, only their properties do.
  static constexpr unsigned kRevision = 1;

  struct Actions {
    std::function<bool()> preview_shown;
    std::function<void(bool)> show_preview;
    std::function<void()> quit;
  };

  // Publishes the menu at kPath on `bus`, which must outlive it; calls are answered from its pump.
  // A call about an entry that does not exist is an InvalidArgs error (a group call lists such
  // entries in its idErrors, and is an error only when it names no entry that exists).
  DBusMenu(SessionBus& bus, Actions actions);

  // Tells the hosts that the check mark changed (ItemsPropertiesUpdated for that entry).
  void preview_shown_changed();

 private:
  void get_layout(DBusMessage* call);
  void get_group_properties(DBusMessage* call);
  void get_property(DBusMessage* call);
  void event(DBusMessage* call);
  void event_group(DBusMessage* call);
  void about_to_show_group(DBusMessage* call);
  void clicked(int id, const char* event, bool preview_shown);

  SessionBus& bus_;
  Actions actions_;
  std::unique_ptr<DBusObject> object_;
};

}  // namespace fracticon::platform

// The tray icon's menu, published on D-Bus as com.canonical.dbusmenu (what tray hosts read a
// StatusNotifierItem's menu through): "Show preview" and "Start at login", each with a check
// mark, and "Quit".
#pragma once

#include <systemd/sd-bus.h>

#include <functional>

#include "platform/bus/session_bus.h"
#include "platform/tray/tray_actions.h"

namespace fracticon::platform {

class DBusMenu {
 public:
  static constexpr char kPath[] = "/MenuBar";
  // The most ids, property names or events one call may list: the menu has four entries and
  // a handful of properties, and a longer list would only make a long reply.
  static constexpr int kMaxListed = 256;
  // The layout's revision: its entries never change, only their properties do.
  static constexpr unsigned kRevision = 1;

  using Actions = TrayMenuActions;

  // What the check marks show when a call comes.
  struct Checks {
    bool preview_shown;
    bool starts_at_login;
  };

  // Publishes the menu at kPath on `bus`, which must outlive it; its vtable (sd-bus) describes it,
  // answers its properties and checks each call's arguments. A call about an entry that does not
  // exist is an InvalidArgs error (a group call lists such entries in its idErrors, and is an
  // error only when it names no entry that exists).
  DBusMenu(SessionBus& bus, Actions actions);
  DBusMenu(const DBusMenu&) = delete;
  DBusMenu& operator=(const DBusMenu&) = delete;

  // Tells the hosts that the check mark changed (ItemsPropertiesUpdated for that entry).
  void preview_shown_changed();

 private:
  static int get_layout(sd_bus_message* call, void* self, sd_bus_error* error);
  static int get_group_properties(sd_bus_message* call, void* self, sd_bus_error* error);
  static int get_property(sd_bus_message* call, void* self, sd_bus_error* error);
  static int event(sd_bus_message* call, void* self, sd_bus_error* error);
  static int event_group(sd_bus_message* call, void* self, sd_bus_error* error);
  static int about_to_show(sd_bus_message* call, void* self, sd_bus_error* error);
  static int about_to_show_group(sd_bus_message* call, void* self, sd_bus_error* error);
  Checks checks() const;
  void check_changed(int id, bool state);
  void clicked(int id, const char* event, Checks checks);

  static const sd_bus_vtable kVtable[];

  SessionBus& bus_;
  Actions actions_;
};

}  // namespace fracticon::platform

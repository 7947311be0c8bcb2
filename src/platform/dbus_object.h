// What every object we publish on the bus answers besides its own interface: reads of its
// properties (org.freedesktop.DBus.Properties) and its description (Introspectable).
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <vector>

#include "platform/dbus_writer.h"
#include "platform/session_bus.h"

namespace fracticon::platform {

// One read-only property: its name, its D-Bus type and how its value is written.
struct DBusProperty {
  const char* name;
  const char* signature;
  std::function<void(DBusWriter&)> write;
};

// Answers Properties.Get and GetAll (and refuses Set: all are read-only) for `interface`'s
// `properties`. False when `call` is not a Properties call.
bool answer_properties(SessionBus& bus, DBusMessage* call, const char* interface,
                       const std::vector<DBusProperty>& properties);

// Answers Introspectable.Introspect with `interface_xml` (one <interface> element) and the standard
// interfaces. False when `call` is not that call.
bool answer_introspection(SessionBus& bus, DBusMessage* call, const char* interface_xml);

}  // namespace fracticon::platform

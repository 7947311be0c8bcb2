// An object we publish on the bus, declared once as a table: its interface's methods (with their
// argument types), properties and signals. From the table come its description (Introspectable),
// its properties' reads (org.freedesktop.DBus.Properties), and the checks every call passes before
// it runs: a call to an interface, method or property the table lacks gets UnknownInterface,
// UnknownMethod or UnknownProperty, and one whose arguments are not the method's gets InvalidArgs.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tray/dbus_writer.h"
#include "platform/tray/session_bus.h"

namespace fracticon::platform {

// One argument of a method or signal: its D-Bus type and its name in the description.
struct DBusArgument {
  const char* type;
  const char* name;
};

// One method: `run` gets calls whose arguments are `in`, and replies to each.
struct DBusMethod {
  const char* name;
  std::vector<DBusArgument> in;
  std::vector<DBusArgument> out;
  std::function<void(DBusMessage* call)> run;
};

// One read-only property: its name, its D-Bus type and how its value is written. A read of a
// `per_frame` one (a picture that changes each frame) is first put to the object's pacing.
struct DBusProperty {
  const char* name;
  const char* signature;
  std::function<void(DBusWriter&)> write;
  bool per_frame = false;
};

struct DBusSignal {
  const char* name;
  std::vector<DBusArgument> arguments;
};

struct DBusInterface {
  const char* name;
  std::vector<DBusMethod> methods;
  std::vector<DBusProperty> properties;
  std::vector<DBusSignal> emitted;  // its signals
};

class DBusObject {
 public:
  // Decides whether a read of a per-frame property is answered now: false when it took the call
  // to answer later (through handle()) or answered it itself.
  using Pacing = std::function<bool(DBusMessage* call)>;

  // Publishes `interface` at `path` on `bus`, which must outlive it.
  DBusObject(SessionBus& bus, const char* path, DBusInterface interface, Pacing pacing = {});
  DBusObject(const DBusObject&) = delete;
  DBusObject& operator=(const DBusObject&) = delete;

  // Answers one call to the object (from the bus's pump, or a call the pacing held back).
  void handle(DBusMessage* call);

  const std::string& description() const { return description_; }

 private:
  void get(DBusMessage* call);
  void get_all(DBusMessage* call);
  void set(DBusMessage* call);
  // The interface the name names among ours ("" is our own); nullptr, with UnknownInterface
  // answered, when there is none.
  const DBusInterface* interface_of(DBusMessage* call, const char* name);
  bool paced(DBusMessage* call);

  SessionBus& bus_;
  // Ours first, then Properties, Introspectable and Peer.
  std::vector<DBusInterface> interfaces_;
  Pacing pacing_;
  std::string description_;
};

}  // namespace fracticon::platform

/*
 * Answers calls to one bus object by looking them up in a table of interfaces. The constructor
 * completes the table, builds the introspection text from it once, and registers handle() last.
 * handle() picks the method, compares argument types and runs it; the Properties handlers then
 * search the same table and let the property's own function write the value into the reply. They
 * read their arguments unchecked because handle() has already compared the types. The table must
 * stay unchanged afterwards, as the text and the pointers from interface_of() depend on it.
 */
#include "platform/tray/dbus_object.h"

#include <cstring>
#include <string>

namespace fracticon::platform {
namespace {

constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";
constexpr char kPeer[] = "org.freedesktop.DBus.Peer";

// Joins the types in order, with nothing between them: Set's "s", "s" and "v" give "ssv". No
// arguments give "", which matches only a call that carries none.
std::string signature_of(const std::vector<DBusArgument>& arguments) {
  std::string signature;
  for (const DBusArgument& argument : arguments) signature += argument.type;
  return signature;
}

// A null `direction` leaves the attribute out, as for signals, whose arguments only ever go out.
void describe_arguments(std::string& xml, const std::vector<DBusArgument>& arguments,
                        const char* direction) {
  for (const DBusArgument& argument : arguments) {
    xml += std::string("<arg name=\"") + argument.name + "\" type=\"" + argument.type + "\"";
    if (direction != nullptr) xml += std::string(" direction=\"") + direction + "\"";
    xml += "/>";
  }
}

// Names and types go into the XML unescaped, so the table must not hold characters such as < or &
// in them.
std::string describe(const std::vector<DBusInterface>& interfaces) {
  std::string xml = DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE "<node>";
  for (const DBusInterface& interface : interfaces) {
    xml += std::string("<interface name=\"") + interface.name + "\">";
    for (const DBusMethod& method : interface.methods) {
      xml += std::string("<method name=\"") + method.name + "\">";
      describe_arguments(xml, method.in, "in");
      describe_arguments(xml, method.out, "out");
      xml += "</method>";
    }
    for (const DBusProperty& property : interface.properties) {
      xml += std::string("<property name=\"") + property.name + "\" type=\"" + property.signature +
             "\" access=\"read\"/>";
    }
    for (const DBusSignal& signal : interface.emitted) {
      xml += std::string("<signal name=\"") + signal.name + "\">";
      describe_arguments(xml, signal.arguments, nullptr);
      xml += "</signal>";
    }
    xml += "</interface>";
  }
  return xml + "</node>";
}

}  // namespace

DBusObject::DBusObject(SessionBus& bus, const char* path, DBusInterface interface, Pacing pacing)
    : bus_(bus), pacing_(std::move(pacing)) {
  // Must be pushed first: interface_of() returns the front entry for an empty interface name.
  interfaces_.push_back(std::move(interface));
  interfaces_.push_back({kProperties,
                         {{"Get",
                           {{"s", "interface_name"}, {"s", "property_name"}},
                           {{"v", "value"}},
                           [this](DBusMessage* call) { get(call); }},
                          {"GetAll",
                           {{"s", "interface_name"}},
                           {{"a{sv}", "values"}},
                           [this](DBusMessage* call) { get_all(call); }},
                          {"Set",
                           {{"s", "interface_name"}, {"s", "property_name"}, {"v", "value"}},
                           {},
                           [this](DBusMessage* call) { set(call); }}},
                         {},
                         {{"PropertiesChanged",
                           {{"s", "interface_name"},
                            {"a{sv}", "changed_properties"},
                            {"as", "invalidated_properties"}}}}});
  interfaces_.push_back({kIntrospectable,
                         {{"Introspect",
                           {},
                           {{"s", "xml_data"}},
                           [this](DBusMessage* call) {
                             bus_.reply(call,
                                        [&](DBusWriter& out) { out.string(description_.c_str()); });
                           }}},
                         {},
                         {}});
  // libdbus answers Peer itself, before a call reaches an object: described only.
  interfaces_.push_back(
      {kPeer, {{"Ping", {}, {}, {}}, {"GetMachineId", {}, {{"s", "machine_uuid"}}, {}}}, {}, {}});
  // Built only after the last push, so that the text also lists the standard interfaces.
  description_ = describe(interfaces_);
  bus_.serve(path, [this](DBusMessage* call) { handle(call); });
}

void DBusObject::handle(DBusMessage* call) {
  const char* interface_name = dbus_message_get_interface(call);
  const char* member = dbus_message_get_member(call);
  // A call that names no interface goes to the first method of its name (D-Bus allows that).
  for (const DBusInterface& interface : interfaces_) {
    // With no interface named, nothing is skipped here and the search runs on through the
    // interfaces in table order, so ours wins over a standard one with the same method name.
    if (interface_name != nullptr && std::strcmp(interface.name, interface_name) != 0) continue;
    for (const DBusMethod& method : interface.methods) {
      // An entry without `run`, like Peer's two, is passed over as if it were not there; calling
      // it would throw.
      if (member == nullptr || std::strcmp(method.name, member) != 0 || !method.run) continue;
      const std::string signature = signature_of(method.in);
      // The match is exact: a Get sent with one string has signature "s", not "ss", and is told
      // "Get takes (ss)".
      if (!dbus_message_has_signature(call, signature.c_str())) {
        const std::string text = std::string(method.name) + " takes (" + signature + ")";
        bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, text.c_str());
        return;
      }
      method.run(call);
      return;
    }
    // The named interface was found but lacks the method. Stopping here keeps the error at
    // UnknownMethod; going on would end in UnknownInterface below.
    if (interface_name != nullptr) {
      bus_.reply_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
      return;
    }
  }
  if (interface_name != nullptr) {
    bus_.reply_error(call, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
  } else {
    bus_.reply_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
  }
}

// The pointer leads into interfaces_. On nullptr the caller must just return, since the call has
// had its reply.
const DBusInterface* DBusObject::interface_of(DBusMessage* call, const char* name) {
  if (*name == '\0') return &interfaces_.front();
  for (const DBusInterface& interface : interfaces_) {
    if (std::strcmp(interface.name, name) == 0) return &interface;
  }
  bus_.reply_error(call, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
  return nullptr;
}

// True means the pacing has taken charge of the call, so the caller must return without replying.
// Without a pacing function every read is answered at once.
bool DBusObject::paced(DBusMessage* call) { return pacing_ && !pacing_(call); }

void DBusObject::get(DBusMessage* call) {
  const char* interface_name = nullptr;
  const char* name = nullptr;
  // The strings belong to the message and are good only while it lives, which covers the reply
  // made below.
  dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface_name, DBUS_TYPE_STRING, &name,
                        DBUS_TYPE_INVALID);
  const DBusInterface* interface = interface_of(call, interface_name);
  if (interface == nullptr) return;
  for (const DBusProperty& property : interface->properties) {
    if (std::strcmp(property.name, name) != 0) continue;
    // Asked only once the property is found, so a misspelt name gets its error at once and does
    // not use up the caller's turn.
    if (property.per_frame && paced(call)) return;
    bus_.reply(call, [&](DBusWriter& out) { out.variant(property.signature, property.write); });
    return;
  }
  bus_.reply_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
}

void DBusObject::get_all(DBusMessage* call) {
  const char* interface_name = nullptr;
  dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface_name, DBUS_TYPE_INVALID);
  const DBusInterface* interface = interface_of(call, interface_name);
  if (interface == nullptr) return;
  // All values travel in one reply, so a single per-frame property holds back the whole call. This
  // is settled before the reply is begun; a held call comes through here again when it is
  // replayed.
  for (const DBusProperty& property : interface->properties) {
    if (property.per_frame && paced(call)) return;
  }
  bus_.reply(call, [&](DBusWriter& out) {
    // An interface without properties gives an empty dictionary, not an error.
    out.array("{sv}", [&](DBusWriter& all) {
      for (const DBusProperty& property : interface->properties) {
        all.dict_entry([&](DBusWriter& entry) {
          entry.string(property.name).variant(property.signature, property.write);
        });
      }
    });
  });
}

// Uses an iterator because dbus_message_get_args cannot read a variant, the type of the third
// argument. The value itself is never looked at: every outcome is an error, and the lookup only
// decides which one.
void DBusObject::set(DBusMessage* call) {
  const char* interface_name = nullptr;
  const char* name = nullptr;
  DBusMessageIter iter;
  dbus_message_iter_init(call, &iter);
  dbus_message_iter_get_basic(&iter, &interface_name);
  dbus_message_iter_next(&iter);
  dbus_message_iter_get_basic(&iter, &name);
  const DBusInterface* interface = interface_of(call, interface_name);
  if (interface == nullptr) return;
  for (const DBusProperty& property : interface->properties) {
    if (std::strcmp(property.name, name) == 0) {
      bus_.reply_error(call, DBUS_ERROR_PROPERTY_READ_ONLY, "the properties are read-only");
      return;
    }
  }
  bus_.reply_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
}

}  // namespace fracticon::platform

/*
 * Answers property reads and introspection for a bus object whose properties and interface text
 * are passed in. Each function returns false without replying when the call is not its own, and
 * otherwise sends one reply or error and returns true, so a handler can try them in turn. No
 * property value is kept here: each read runs the property's own write function, so the answer is
 * made when the call comes.
 */
#include "platform/dbus_object.h"

#include <cstring>
#include <string>

namespace fracticon::platform {
namespace {

constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";

}  // namespace

bool answer_properties(SessionBus& bus, DBusMessage* call, const char* interface,
                       const std::vector<DBusProperty>& properties) {
  // A call that carries no interface name fails this test too. Past it the call is always
  // answered, so the result is true on each path below.
  if (!dbus_message_has_interface(call, kProperties)) return false;
  // libdbus points both strings into the message itself: they live as long as the call and must
  // not be freed.
  const char* asked_interface = nullptr;
  const char* name = nullptr;
  if (dbus_message_is_method_call(call, kProperties, "Get") &&
      dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &asked_interface, DBUS_TYPE_STRING,
                            &name, DBUS_TYPE_INVALID)) {
    for (const DBusProperty& property : properties) {
      if (std::strcmp(property.name, name) != 0) continue;
      bus.reply(call, [&](DBusWriter& out) { out.variant(property.signature, property.write); });
      return true;
    }
    bus.reply_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return true;
  }
  if (dbus_message_is_method_call(call, kProperties, "GetAll") &&
      dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &asked_interface, DBUS_TYPE_INVALID)) {
    // Another interface's properties, or the empty name's (all of them): ours are the only ones.
    const bool ours = *asked_interface == '\0' || std::strcmp(asked_interface, interface) == 0;
    bus.reply(call, [&](DBusWriter& out) {
      // The array is opened before the interface is checked, so a question about a foreign
      // interface gets a valid empty dictionary, not an error.
      out.array("{sv}", [&](DBusWriter& all) {
        if (!ours) return;
        for (const DBusProperty& property : properties) {
          all.dict_entry([&](DBusWriter& entry) {
            entry.string(property.name).variant(property.signature, property.write);
          });
        }
      });
    });
    return true;
  }
  // Set ends up here, since only Get and GetAll are matched above.
  bus.reply_error(call, DBUS_ERROR_PROPERTY_READ_ONLY, "the properties are read-only");
  return true;
}

bool answer_introspection(SessionBus& bus, DBusMessage* call, const char* interface_xml) {
  if (!dbus_message_is_method_call(call, kIntrospectable, "Introspect")) return false;
  // The caller's text goes in right after the opening node tag, so it must be complete,
  // well-formed elements or the whole document fails to parse.
  const std::string xml =
      std::string(DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE "<node>") + interface_xml +
      "<interface name=\"org.freedesktop.DBus.Properties\">"
      "<method name=\"Get\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"property_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"value\" type=\"v\" direction=\"out\"/></method>"
      "<method name=\"GetAll\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"values\" type=\"a{sv}\" direction=\"out\"/></method>"
      "<method name=\"Set\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"property_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"value\" type=\"v\" direction=\"in\"/></method>"
      "<signal name=\"PropertiesChanged\"><arg name=\"interface_name\" type=\"s\"/>"
      "<arg name=\"changed_properties\" type=\"a{sv}\"/>"
      "<arg name=\"invalidated_properties\" type=\"as\"/></signal></interface>"
      "<interface name=\"org.freedesktop.DBus.Introspectable\">"
      "<method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/>"
      "</method></interface>"
      "<interface name=\"org.freedesktop.DBus.Peer\"><method name=\"Ping\"/>"
      "<method name=\"GetMachineId\"><arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>"
      "</method></interface></node>";
  bus.reply(call, [&](DBusWriter& out) { out.string(xml.c_str()); });
  return true;
}

}  // namespace fracticon::platform

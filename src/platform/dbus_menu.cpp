/*
 * Serves the tray icon's menu on D-Bus through the dbusmenu interface: a root with two entries,
 * "Show preview" and "Quit". The bus hands each call on kPath to DBusMenu::handle, which tries
 * property reads and introspection first and then picks the method by its name. No menu tree is
 * stored: the entries are built anew for each answer from their ids and whether the preview is
 * shown. Clicks come in through Event or EventGroup and end in the Actions given at construction.
 * When the preview is shown or hidden, preview_shown_changed must be called, so that a host knows
 * to fetch the layout again.
 */
#include "platform/dbus_menu.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fracticon::platform {
namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";
// The protocol fixes 0 as the id of the root. The ids must stay without gaps, with kQuit the
// highest, because known() tests only the range; a new entry also needs a case in properties_of
// and a place in write_layout's list of children.
constexpr int kRoot = 0;
constexpr int kShowPreview = 1;
constexpr int kQuit = 2;

// Only describes the interface to callers; dispatch does not read it. A method or property added
// to handle() or properties_ has to be added here by hand, with the same signature.
constexpr char kIntrospection[] =
    "<interface name=\"com.canonical.dbusmenu\">"
    "<property name=\"Version\" type=\"u\" access=\"read\"/>"
    "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
    "<property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
    "<method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
    "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
    "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
    "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
    "<method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
    "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
    "<method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"name\" direction=\"in\"/>"
    "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
    "<method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"eventId\" direction=\"in\"/>"
    "<arg type=\"v\" name=\"data\" direction=\"in\"/>"
    "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
    "<method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
    "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
    "<method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
    "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
    "<method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
    "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
    "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
    "<signal name=\"ItemsPropertiesUpdated\">"
    "<arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>"
    "<arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/></signal>"
    "<signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\" direction=\"out\"/>"
    "<arg type=\"i\" name=\"parent\" direction=\"out\"/></signal>"
    "<signal name=\"ItemActivationRequested\"><arg type=\"i\" name=\"id\" direction=\"out\"/>"
    "<arg type=\"u\" name=\"timestamp\" direction=\"out\"/></signal>"
    "</interface>";

bool known(int id) { return id >= kRoot && id <= kQuit; }

// The property names a call asked for: all of them when it names none.
class Names {
 public:
  // Takes over an array that dbus_message_get_args allocated, which the destructor frees; a copy
  // would free it twice. Null with a count of 0 is fine, as libdbus ignores a null array.
  Names(char** names, int count) : names_(names), count_(count) {}
  ~Names() { dbus_free_string_array(names_); }
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  bool wanted(const char* name) const {
    if (count_ == 0) return true;
    for (int i = 0; i < count_; ++i) {
      if (std::strcmp(names_[i], name) == 0) return true;
    }
    return false;
  }

 private:
  char** names_;
  int count_;
};

// One property of a menu entry: a text, or a number when `text` is null.
struct EntryProperty {
  const char* name;
  // Points to a string literal, so entries can be copied freely.
  const char* text;
  int number;
};

// The check mark is worked out from `preview_shown` on each call, 1 for shown and 0 for hidden. An
// unknown id gives an empty list, which GetProperty relies on to report an error.
std::vector<EntryProperty> properties_of(int id, bool preview_shown) {
  switch (id) {
    case kRoot:
      return {{"children-display", "submenu", 0}};
    case kShowPreview:
      return {{"label", "Show preview", 0},
              {"toggle-type", "checkmark", 0},
              {"toggle-state", nullptr, preview_shown ? 1 : 0}};
    case kQuit:
      return {{"label", "Quit", 0}};
    default:
      return {};
  }
}

void write_value(DBusWriter& out, const EntryProperty& property) {
  // The signature given to the variant must match the type written inside it. The toggle state
  // goes out as a number, the other properties as text.
  if (property.text != nullptr) {
    out.variant("s", [&](DBusWriter& v) { v.string(property.text); });
  } else {
    out.variant("i", [&](DBusWriter& v) { v.int32(property.number); });
  }
}

// One entry's properties, a{sv}: those `names` asks for.
void write_properties(DBusWriter& out, int id, bool preview_shown, const Names& names) {
  out.array("{sv}", [&](DBusWriter& all) {
    for (const EntryProperty& property : properties_of(id, preview_shown)) {
      // A name the entry does not have is simply never matched; the dictionary is then shorter or
      // empty, and the call does not fail.
      if (!names.wanted(property.name)) continue;
      all.dict_entry([&](DBusWriter& entry) {
        entry.string(property.name);
        write_value(entry, property);
      });
    }
  });
}

// One entry of the layout, (ia{sv}av): its id, its properties, its children each in a variant.
void write_layout(DBusWriter& out, int id, int depth, bool preview_shown, const Names& names) {
  out.structure([&](DBusWriter& item) {
    item.int32(id);
    write_properties(item, id, preview_shown, names);
    item.array("v", [&](DBusWriter& children) {
      // The empty array is still written, since the signature demands one. A depth of -1 means no
      // limit and never equals 0 here. With depth 1 the root writes both entries, each with depth
      // 0; they are not the root, so the recursion ends after one level.
      if (id != kRoot || depth == 0) return;
      for (int child : {kShowPreview, kQuit}) {
        children.variant("(ia{sv}av)", [&](DBusWriter& v) {
          write_layout(v, child, depth - 1, preview_shown, names);
        });
      }
    });
  });
}

// The leading int32 and string of a call's arguments (an event's id and name).
bool read_id_and_event(DBusMessageIter& iter, dbus_int32_t& id, const char*& event) {
  // Getting a basic value does no type check of its own and would write whatever is there into
  // `id`, so the type is tested first.
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_INT32) return false;
  dbus_message_iter_get_basic(&iter, &id);
  if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
    return false;
  }
  // Points into the message and is valid only while the message lives; a caller that keeps it
  // longer must copy it.
  dbus_message_iter_get_basic(&iter, &event);
  return true;
}

}  // namespace

DBusMenu::DBusMenu(SessionBus& bus, Actions actions) : bus_(bus), actions_(std::move(actions)) {
  properties_ = {
      {"Version", "u", [](DBusWriter& out) { out.uint32(3); }},
      {"TextDirection", "s", [](DBusWriter& out) { out.string("ltr"); }},
      {"Status", "s", [](DBusWriter& out) { out.string("normal"); }},
      {"IconThemePath", "as", [](DBusWriter& out) { out.array("s", [](DBusWriter&) {}); }},
  };
  // The handler holds `this`, so the menu must stay at its address for as long as the bus can
  // deliver calls to it. The properties are filled in before the first call can arrive.
  bus_.serve(kPath, [this](DBusMessage* call) { return handle(call); });
}

void DBusMenu::preview_shown_changed() {
  DBusMessage* signal = dbus_message_new_signal(kPath, kInterface, "LayoutUpdated");
  if (signal == nullptr) return;
  // Raised before sending, so the signal carries the same number that the next GetLayout reports.
  // If no message could be made, the revision stays as it was.
  const dbus_uint32_t revision = ++revision_;
  // Naming the root as parent declares the whole menu out of date. The values are copied into
  // locals because libdbus takes pointers to its own integer types.
  const dbus_int32_t parent = kRoot;
  dbus_message_append_args(signal, DBUS_TYPE_UINT32, &revision, DBUS_TYPE_INT32, &parent,
                           DBUS_TYPE_INVALID);
  bus_.send(signal);
}

void DBusMenu::clicked(int id, const char* event, bool preview_shown) {
  // Hosts also report events such as "hovered" or "opened"; these do nothing.
  if (std::strcmp(event, "clicked") != 0) return;
  // The entry is a toggle: with the preview shown, a click asks for it to be hidden. Ids other
  // than these two fall through without effect.
  if (id == kShowPreview) actions_.show_preview(!preview_shown);
  if (id == kQuit) actions_.quit();
}

bool DBusMenu::handle(DBusMessage* call) {
  if (answer_properties(bus_, call, kInterface, properties_)) return true;
  if (answer_introspection(bus_, call, kIntrospection)) return true;
  const char* interface = dbus_message_get_interface(call);
  // D-Bus lets a method call leave out its interface; such a call is matched by its member name
  // alone. A call for another interface is left unanswered here.
  if (interface != nullptr && std::strcmp(interface, kInterface) != 0) return false;
  const char* member_name = dbus_message_get_member(call);
  if (member_name == nullptr) return false;
  const std::string_view member = member_name;
  // Read once for each call, so that all parts of one answer agree.
  const bool shown = actions_.preview_shown();

  // Replies with what `write` writes, or with InvalidArgs when the arguments did not read.
  const auto reply = [&](bool arguments_read, const std::function<void(DBusWriter&)>& write) {
    // `write` runs only when the arguments were read, so the lambdas below may use them without
    // checking again. The result is true in both cases, as an error reply also settles the call.
    if (arguments_read) {
      bus_.reply(call, write);
    } else {
      bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "unexpected arguments");
    }
    return true;
  };

  if (member == "GetLayout") {
    dbus_int32_t parent = 0, depth = 0;
    char** names = nullptr;
    int count = 0;
    const bool read =
        dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INT32, &depth,
                              DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count, DBUS_TYPE_INVALID);
    // Built before any return, so the names are freed on every path out of this block. After a
    // failed read it holds nothing.
    const Names wanted(read ? names : nullptr, read ? count : 0);
    // Without this test an unknown parent, such as 7, would be answered as an entry with no
    // properties.
    if (read && !known(parent)) {
      bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such item");
      return true;
    }
    return reply(read, [&](DBusWriter& out) {
      out.uint32(revision_);
      write_layout(out, parent, depth, shown, wanted);
    });
  }
  if (member == "GetGroupProperties") {
    // For an array of integers libdbus hands out a pointer into the message, which must not be
    // freed, unlike the string array below.
    dbus_int32_t* ids = nullptr;
    int id_count = 0;
    char** names = nullptr;
    int count = 0;
    const bool read =
        dbus_message_get_args(call, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32, &ids, &id_count,
                              DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count, DBUS_TYPE_INVALID);
    const Names wanted(read ? names : nullptr, read ? count : 0);
    return reply(read, [&](DBusWriter& out) {
      out.array("(ia{sv})", [&](DBusWriter& items) {
        for (int i = 0; i < id_count; ++i) {
          // Unknown ids are left out of the answer; the known ones in the same call still get
          // theirs.
          if (!known(ids[i])) continue;
          items.structure([&](DBusWriter& item) {
            item.int32(ids[i]);
            write_properties(item, ids[i], shown, wanted);
          });
        }
      });
    });
  }
  if (member == "GetProperty") {
    dbus_int32_t id = 0;
    const char* name = nullptr;
    const bool read = dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_STRING,
                                            &name, DBUS_TYPE_INVALID);
    if (read) {
      for (const EntryProperty& property : properties_of(id, shown)) {
        if (std::strcmp(property.name, name) == 0) {
          return reply(true, [&](DBusWriter& out) { write_value(out, property); });
        }
      }
    }
    // One error covers three cases: arguments that did not read, an unknown id, and a property the
    // entry lacks, such as "toggle-state" of Quit.
    bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such item or property");
    return true;
  }
  if (member == "Event") {
    // Read by iterator because dbus_message_get_args cannot fetch a variant, which is what the
    // event's data is. Only the id and name are needed, so the rest is not looked at.
    DBusMessageIter iter;
    dbus_int32_t id = 0;
    const char* event = nullptr;
    const bool read = dbus_message_iter_init(call, &iter) && read_id_and_event(iter, id, event);
    // The reply comes before the action, so the host's answer does not wait for the preview to
    // change or the run to end.
    reply(read, {});
    if (read) clicked(id, event, shown);
    return true;
  }
  if (member == "EventGroup") {
    // a(isvu): id, event, data, timestamp.
    DBusMessageIter iter, events;
    // The element type comes from the signature, so an empty array of events passes too; the loop
    // below then ends at once.
    const bool read = dbus_message_iter_init(call, &iter) &&
                      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY &&
                      dbus_message_iter_get_element_type(&iter) == DBUS_TYPE_STRUCT;
    // Clicks are gathered first, with their names copied, and carried out only after the reply, as
    // in Event.
    std::vector<std::pair<int, std::string>> clicks;
    if (read) {
      dbus_message_iter_recurse(&iter, &events);
      while (dbus_message_iter_get_arg_type(&events) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&events, &fields);
        dbus_int32_t id = 0;
        const char* event = nullptr;
        if (read_id_and_event(fields, id, event)) clicks.emplace_back(id, event);
        // Past the last event the type reads as invalid, which ends the loop.
        dbus_message_iter_next(&events);
      }
    }
    reply(read, [](DBusWriter& out) { out.array("i", [](DBusWriter&) {}); });
    for (const auto& [id, event] : clicks) clicked(id, event.c_str(), shown);
    return true;
  }
  if (member == "AboutToShow") {
    // No update is ever asked for here, because changes are announced by preview_shown_changed.
    return reply(true, [](DBusWriter& out) { out.boolean(false); });
  }
  if (member == "AboutToShowGroup") {
    return reply(true, [](DBusWriter& out) {
      // Two arrays, updatesNeeded and then idErrors; both must be written even when empty, to
      // match the declared reply.
      out.array("i", [](DBusWriter&) {}).array("i", [](DBusWriter&) {});
    });
  }
  return false;
}

}  // namespace fracticon::platform

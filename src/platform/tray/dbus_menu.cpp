/*
 * Serves a fixed menu, a root holding a preview check mark and Quit, over the session bus. The
 * constructor builds a table that pairs each method's signature with its handler and gives it to a
 * DBusObject. The handlers unpack their arguments with libdbus iterators, turn away overlong
 * lists, and answer through bus_. Property values come from properties_of, which is told whether
 * the preview is shown instead of asking for itself. Click events end in clicked, which runs the
 * actions, and preview_shown_changed tells hosts about a new check mark.
 */
#include "platform/tray/dbus_menu.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fracticon::platform {
namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";
constexpr int kRoot = 0;
constexpr int kShowPreview = 1;
constexpr int kQuit = 2;

// Relies on the ids being consecutive: an entry numbered outside kRoot to kQuit would be refused
// by the handlers that check with this.
bool known(int id) { return id >= kRoot && id <= kQuit; }

// The property names a call asked for: all of them when it names none.
class Names {
 public:
  explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
  bool wanted(const char* name) const {
    return names_.empty() || std::find(names_.begin(), names_.end(), name) != names_.end();
  }

 private:
  std::vector<std::string> names_;
};

// One property of a menu entry: a text, or a number when `text` is null.
struct EntryProperty {
  // Both pointers refer to string literals in properties_of, so a copy owns nothing and stays
  // valid after that function returns.
  const char* name;
  const char* text;
  int number;
};

// An unknown id gives an empty list, not an error; get_property relies on this to reject such an
// id without calling known().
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
      // An entry with none of the wanted properties still gets its array, only empty, because the
      // signature has a place for it.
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
      // Only the root has children, so the recursion stops one level down whatever the depth.
      // Depth 0 leaves the child array empty; 1 lists both entries, and so does -1, since only 0
      // stops the root.
      if (id != kRoot || depth == 0) return;
      for (int child : {kShowPreview, kQuit}) {
        children.variant("(ia{sv}av)", [&](DBusWriter& v) {
          write_layout(v, child, depth - 1, preview_shown, names);
        });
      }
    });
  });
}

// Whether the array argument at `iter` lists more than kMaxListed elements.
bool too_long(DBusMessageIter& iter) {
  // Call this before the list is unpacked: listed_ids compares each id with all those kept so far,
  // so its cost grows with the square of the length. A list of exactly kMaxListed elements still
  // passes.
  return dbus_message_iter_get_element_count(&iter) > DBusMenu::kMaxListed;
}

// The ids an `ai` argument lists, each once: repeating an id asks for nothing more.
std::vector<int> listed_ids(DBusMessageIter& iter) {
  DBusMessageIter elements;
  dbus_message_iter_recurse(&iter, &elements);
  const dbus_int32_t* ids = nullptr;
  int count = 0;
  // The pointer leads into the message's own memory, so the ids are copied out. The order of first
  // appearance is kept: 2, 1, 2 becomes 2, 1.
  dbus_message_iter_get_fixed_array(&elements, &ids, &count);
  std::vector<int> unique;
  for (int i = 0; i < count; ++i) {
    if (std::find(unique.begin(), unique.end(), ids[i]) == unique.end()) unique.push_back(ids[i]);
  }
  return unique;
}

// The names an `as` argument lists.
std::vector<std::string> listed_names(DBusMessageIter& iter) {
  DBusMessageIter elements;
  dbus_message_iter_recurse(&iter, &elements);
  std::vector<std::string> names;
  // Past the last element the type is DBUS_TYPE_INVALID, which ends the loop; an empty list ends
  // it at once. Each name is copied because the string belongs to the message.
  while (dbus_message_iter_get_arg_type(&elements) == DBUS_TYPE_STRING) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&elements, &name);
    names.emplace_back(name);
    dbus_message_iter_next(&elements);
  }
  return names;
}

void write_ids(DBusWriter& out, const std::vector<int>& ids) {
  out.array("i", [&](DBusWriter& list) {
    for (int id : ids) list.int32(id);
  });
}

constexpr char kTooLong[] = "the list is longer than a menu of three entries needs";

}  // namespace

DBusMenu::DBusMenu(SessionBus& bus, Actions actions) : bus_(bus), actions_(std::move(actions)) {
  // The signatures here are what the handlers count on when they step through a call without
  // checking types, so change a signature and its handler together. The handlers capture this, so
  // the menu must stay at its address for as long as object_ can call them.
  DBusInterface menu{
      kInterface,
      {
          {"GetLayout",
           {{"i", "parentId"}, {"i", "recursionDepth"}, {"as", "propertyNames"}},
           {{"u", "revision"}, {"(ia{sv}av)", "layout"}},
           [this](DBusMessage* call) { get_layout(call); }},
          {"GetGroupProperties",
           {{"ai", "ids"}, {"as", "propertyNames"}},
           {{"a(ia{sv})", "properties"}},
           [this](DBusMessage* call) { get_group_properties(call); }},
          {"GetProperty",
           {{"i", "id"}, {"s", "name"}},
           {{"v", "value"}},
           [this](DBusMessage* call) { get_property(call); }},
          {"Event",
           {{"i", "id"}, {"s", "eventId"}, {"v", "data"}, {"u", "timestamp"}},
           {},
           [this](DBusMessage* call) { event(call); }},
          {"EventGroup",
           {{"a(isvu)", "events"}},
           {{"ai", "idErrors"}},
           [this](DBusMessage* call) { event_group(call); }},
          {"AboutToShow",
           {{"i", "id"}},
           {{"b", "needUpdate"}},
           [this](DBusMessage* call) {
             dbus_int32_t id = 0;
             dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID);
             if (!known(id)) {
               bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such entry");
               return;
             }
             // No entry needs fetching again when the menu opens, as a new check mark is announced
             // by preview_shown_changed. about_to_show_group gives the same answer with an empty
             // first list.
             bus_.reply(call, [](DBusWriter& out) { out.boolean(false); });
           }},
          {"AboutToShowGroup",
           {{"ai", "ids"}},
           {{"ai", "updatesNeeded"}, {"ai", "idErrors"}},
           [this](DBusMessage* call) { about_to_show_group(call); }},
      },
      {
          {"Version", "u", [](DBusWriter& out) { out.uint32(3); }},
          {"TextDirection", "s", [](DBusWriter& out) { out.string("ltr"); }},
          {"Status", "s", [](DBusWriter& out) { out.string("normal"); }},
          {"IconThemePath", "as", [](DBusWriter& out) { out.array("s", [](DBusWriter&) {}); }},
      },
      {
          {"ItemsPropertiesUpdated", {{"a(ia{sv})", "updatedProps"}, {"a(ias)", "removedProps"}}},
          {"LayoutUpdated", {{"u", "revision"}, {"i", "parent"}}},
          {"ItemActivationRequested", {{"i", "id"}, {"u", "timestamp"}}},
      }};
  object_ = std::make_unique<DBusObject>(bus_, kPath, std::move(menu));
}

// The state is read from actions_ while the signal is being built, so call this after the preview
// has been shown or hidden, not before.
void DBusMenu::preview_shown_changed() {
  // Only a property of one entry changed, not the layout: hosts that re-read just the entries'
  // types after LayoutUpdated (GNOME's AppIndicator extension) would keep the old check mark.
  DBusMessage* signal = dbus_message_new_signal(kPath, kInterface, "ItemsPropertiesUpdated");
  // libdbus returns null only when memory runs out; the signal is then dropped.
  if (signal == nullptr) return;
  DBusWriter out(signal);
  // a(ia{sv}) the changed properties, a(ias) the removed ones.
  out.array("(ia{sv})", [&](DBusWriter& items) {
    items.structure([&](DBusWriter& item) {
      item.int32(kShowPreview);
      item.array("{sv}", [&](DBusWriter& properties) {
        properties.dict_entry([&](DBusWriter& entry) {
          entry.string("toggle-state");
          entry.variant("i", [&](DBusWriter& v) { v.int32(actions_.preview_shown() ? 1 : 0); });
        });
      });
    });
  });
  out.array("(ias)", [](DBusWriter&) {});
  // Only a completely written signal is handed to bus_.send. One that failed part way is not sent,
  // and its reference is released here.
  if (out.ok()) {
    bus_.send(signal);
  } else {
    dbus_message_unref(signal);
  }
}

// preview_shown is the state before the click, and the action is asked for the opposite. Events
// with other names do nothing, and neither does a click on the root.
void DBusMenu::clicked(int id, const char* event, bool preview_shown) {
  if (std::strcmp(event, "clicked") != 0) return;
  if (id == kShowPreview) actions_.show_preview(!preview_shown);
  if (id == kQuit) actions_.quit();
}

// The calls' arguments are those of the table: the object checked them before they came here.

void DBusMenu::get_layout(DBusMessage* call) {
  DBusMessageIter iter;
  dbus_message_iter_init(call, &iter);
  dbus_int32_t parent = 0, depth = 0;
  dbus_message_iter_get_basic(&iter, &parent);
  dbus_message_iter_next(&iter);
  dbus_message_iter_get_basic(&iter, &depth);
  dbus_message_iter_next(&iter);
  // The iterator now stands on the third argument, the property names; the two steps above must
  // come first.
  if (too_long(iter)) {
    bus_.reply_error(call, DBUS_ERROR_LIMITS_EXCEEDED, kTooLong);
    return;
  }
  const Names wanted(listed_names(iter));
  if (!known(parent)) {
    bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such entry");
    return;
  }
  const bool shown = actions_.preview_shown();
  bus_.reply(call, [&](DBusWriter& out) {
    out.uint32(kRevision);
    write_layout(out, parent, depth, shown, wanted);
  });
}

void DBusMenu::get_group_properties(DBusMessage* call) {
  DBusMessageIter ids_at, names_at;
  dbus_message_iter_init(call, &ids_at);
  // Copying the iterator gives each argument its own position in the same message, so both lengths
  // can be checked before either list is unpacked.
  names_at = ids_at;
  dbus_message_iter_next(&names_at);
  if (too_long(ids_at) || too_long(names_at)) {
    bus_.reply_error(call, DBUS_ERROR_LIMITS_EXCEEDED, kTooLong);
    return;
  }
  const std::vector<int> ids = listed_ids(ids_at);
  const Names wanted(listed_names(names_at));
  const bool shown = actions_.preview_shown();
  bus_.reply(call, [&](DBusWriter& out) {
    out.array("(ia{sv})", [&](DBusWriter& items) {
      for (int id : ids) {
        // Unknown ids are left out and do not fail the call: for 1 and 7 the reply describes only
        // entry 1.
        if (!known(id)) continue;
        items.structure([&](DBusWriter& item) {
          item.int32(id);
          write_properties(item, id, shown, wanted);
        });
      }
    });
  });
}

void DBusMenu::get_property(DBusMessage* call) {
  dbus_int32_t id = 0;
  const char* name = nullptr;
  dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_STRING, &name,
                        DBUS_TYPE_INVALID);
  // An unknown id finds no properties and so reaches the same error as an unknown name. The
  // property belongs to the loop's temporary list and is captured by reference, so the writer has
  // to run before bus_.reply returns.
  for (const EntryProperty& property : properties_of(id, actions_.preview_shown())) {
    if (std::strcmp(property.name, name) == 0) {
      bus_.reply(call, [&](DBusWriter& out) { write_value(out, property); });
      return;
    }
  }
  bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such entry or property");
}

void DBusMenu::event(DBusMessage* call) {
  DBusMessageIter iter;
  dbus_message_iter_init(call, &iter);
  dbus_int32_t id = 0;
  const char* name = nullptr;
  dbus_message_iter_get_basic(&iter, &id);
  dbus_message_iter_next(&iter);
  // The remaining arguments, data and timestamp, are not needed to tell a click and are left
  // unread.
  dbus_message_iter_get_basic(&iter, &name);
  if (!known(id)) {
    bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such entry");
    return;
  }
  // The reply goes out before the action runs, so the host does not wait for whatever the action
  // does. The name still points into the call, which must therefore outlive the reply.
  bus_.reply(call);
  clicked(id, name, actions_.preview_shown());
}

void DBusMenu::event_group(DBusMessage* call) {
  DBusMessageIter iter, events;
  dbus_message_iter_init(call, &iter);
  if (too_long(iter)) {
    bus_.reply_error(call, DBUS_ERROR_LIMITS_EXCEEDED, kTooLong);
    return;
  }
  // a(isvu): id, event, data, timestamp.
  std::vector<std::pair<int, std::string>> clicks;
  std::vector<int> unknown;
  dbus_message_iter_recurse(&iter, &events);
  // This pass only sorts the events; no action runs until the whole group has been read and
  // answered. Repeated clicks are all kept, while an unknown id is noted once: events for 1, 9, 9
  // give one click and the unknown list 9.
  while (dbus_message_iter_get_arg_type(&events) == DBUS_TYPE_STRUCT) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&events, &fields);
    dbus_int32_t id = 0;
    const char* name = nullptr;
    dbus_message_iter_get_basic(&fields, &id);
    dbus_message_iter_next(&fields);
    dbus_message_iter_get_basic(&fields, &name);
    if (known(id)) {
      clicks.emplace_back(id, name);
    } else if (std::find(unknown.begin(), unknown.end(), id) == unknown.end()) {
      unknown.push_back(id);
    }
    dbus_message_iter_next(&events);
  }
  // The call fails only when every event named an unknown entry. A mixed group is answered with
  // the unknown ids and its known events still count; an empty group gets an empty list.
  if (clicks.empty() && !unknown.empty()) {
    bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such entry");
    return;
  }
  bus_.reply(call, [&](DBusWriter& out) { write_ids(out, unknown); });
  // Read once for the whole group, so each click is judged against the state before it: two clicks
  // on the preview entry while it is hidden both ask for it to be shown.
  const bool shown = actions_.preview_shown();
  for (const auto& [id, name] : clicks) clicked(id, name.c_str(), shown);
}

void DBusMenu::about_to_show_group(DBusMessage* call) {
  DBusMessageIter iter;
  dbus_message_iter_init(call, &iter);
  if (too_long(iter)) {
    bus_.reply_error(call, DBUS_ERROR_LIMITS_EXCEEDED, kTooLong);
    return;
  }
  const std::vector<int> ids = listed_ids(iter);
  std::vector<int> unknown;
  for (int id : ids) {
    if (!known(id)) unknown.push_back(id);
  }
  // Comparing sizes works because listed_ids has removed duplicates. The check for an empty list
  // is needed because 0 == 0 would otherwise make it an error. Ids 7 and 8 fail the call; 1 and 7
  // succeed with 7 in the second list.
  if (!ids.empty() && unknown.size() == ids.size()) {
    bus_.reply_error(call, DBUS_ERROR_INVALID_ARGS, "no such entry");
    return;
  }
  bus_.reply(call, [&](DBusWriter& out) {
    write_ids(out, {});
    write_ids(out, unknown);
  });
}

}  // namespace fracticon::platform

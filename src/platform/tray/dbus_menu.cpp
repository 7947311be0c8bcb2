#include "platform/tray/dbus_menu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The outcome of a run of sd-bus appends: the first error, if any (after one, sd-bus refuses the
// rest of the message's appends too, and the message is not sent).
struct Status {
  int r = 0;
  bool ok() const { return r >= 0; }
  Status& operator<<(int next) {
    if (r >= 0) r = next;
    return *this;
  }
};

int write_value(sd_bus_message* out, const EntryProperty& property) {
  return property.text != nullptr ? sd_bus_message_append(out, "v", "s", property.text)
                                  : sd_bus_message_append(out, "v", "i", property.number);
}

// One entry's properties, a{sv}: those `names` asks for.
int write_properties(sd_bus_message* out, int id, bool preview_shown, const Names& names) {
  Status s;
  s << sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "{sv}");
  for (const EntryProperty& property : properties_of(id, preview_shown)) {
    if (!names.wanted(property.name)) continue;
    s << sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "sv");
    s << sd_bus_message_append_basic(out, SD_BUS_TYPE_STRING, property.name);
    if (s.ok()) s << write_value(out, property);
    s << sd_bus_message_close_container(out);
  }
  s << sd_bus_message_close_container(out);
  return s.r;
}

// One entry of the layout, (ia{sv}av): its id, its properties, its children each in a variant.
int write_layout(sd_bus_message* out, int id, int depth, bool preview_shown, const Names& names) {
  Status s;
  s << sd_bus_message_open_container(out, SD_BUS_TYPE_STRUCT, "ia{sv}av");
  s << sd_bus_message_append_basic(out, SD_BUS_TYPE_INT32, &id);
  if (s.ok()) s << write_properties(out, id, preview_shown, names);
  s << sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "v");
  if (id == kRoot && depth != 0) {
    for (const int child : {kShowPreview, kQuit}) {
      s << sd_bus_message_open_container(out, SD_BUS_TYPE_VARIANT, "(ia{sv}av)");
      if (s.ok()) s << write_layout(out, child, depth - 1, preview_shown, names);
      s << sd_bus_message_close_container(out);
    }
  }
  s << sd_bus_message_close_container(out);
  s << sd_bus_message_close_container(out);
  return s.r;
}

int write_ids(sd_bus_message* out, const std::vector<int>& ids) {
  return sd_bus_message_append_array(out, 'i', ids.data(), ids.size() * sizeof(int));
}

constexpr char kTooLong[] = "the list is longer than a menu of three entries needs";

// The ids an `ai` argument lists, each once (repeating an id asks for nothing more); false when
// it lists more than kMaxListed.
bool read_ids(sd_bus_message* call, std::vector<int>& unique) {
  const void* data = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(call, 'i', &data, &size) < 0) return false;
  const std::size_t count = size / sizeof(std::int32_t);
  if (count > static_cast<std::size_t>(DBusMenu::kMaxListed)) return false;
  std::vector<std::int32_t> ids(count);
  if (count > 0) std::memcpy(ids.data(), data, count * sizeof(std::int32_t));
  for (const std::int32_t id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  return true;
}

// The names an `as` argument lists; false when it lists more than kMaxListed.
bool read_names(sd_bus_message* call, std::vector<std::string>& names) {
  if (sd_bus_message_enter_container(call, SD_BUS_TYPE_ARRAY, "s") < 0) return false;
  const char* name = nullptr;
  while (sd_bus_message_read_basic(call, SD_BUS_TYPE_STRING, &name) > 0) {
    if (names.size() == static_cast<std::size_t>(DBusMenu::kMaxListed)) return false;
    names.emplace_back(name);
  }
  return sd_bus_message_exit_container(call) >= 0;
}

int no_such_entry(sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such entry");
}

int too_long(sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, kTooLong);
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "u", 3u);
}

int get_text(const char* text, sd_bus_message* reply) {
  return sd_bus_message_append_basic(reply, SD_BUS_TYPE_STRING, text);
}

int get_text_direction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  return get_text("ltr", reply);
}

int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
  return get_text("normal", reply);
}

int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}

}  // namespace

// The calls' arguments are those the vtable names: sd-bus checked them before they came here.
const sd_bus_vtable DBusMenu::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS(
        "GetLayout", SD_BUS_ARGS("i", parentId, "i", recursionDepth, "as", propertyNames),
        SD_BUS_RESULT("u", revision, "(ia{sv}av)", layout), &DBusMenu::get_layout, 0),
    SD_BUS_METHOD_WITH_ARGS("GetGroupProperties", SD_BUS_ARGS("ai", ids, "as", propertyNames),
                            SD_BUS_RESULT("a(ia{sv})", properties), &DBusMenu::get_group_properties,
                            0),
    SD_BUS_METHOD_WITH_ARGS("GetProperty", SD_BUS_ARGS("i", id, "s", name),
                            SD_BUS_RESULT("v", value), &DBusMenu::get_property, 0),
    SD_BUS_METHOD_WITH_ARGS("Event", SD_BUS_ARGS("i", id, "s", eventId, "v", data, "u", timestamp),
                            SD_BUS_NO_RESULT, &DBusMenu::event, 0),
    SD_BUS_METHOD_WITH_ARGS("EventGroup", SD_BUS_ARGS("a(isvu)", events),
                            SD_BUS_RESULT("ai", idErrors), &DBusMenu::event_group, 0),
    SD_BUS_METHOD_WITH_ARGS("AboutToShow", SD_BUS_ARGS("i", id), SD_BUS_RESULT("b", needUpdate),
                            &DBusMenu::about_to_show, 0),
    SD_BUS_METHOD_WITH_ARGS("AboutToShowGroup", SD_BUS_ARGS("ai", ids),
                            SD_BUS_RESULT("ai", updatesNeeded, "ai", idErrors),
                            &DBusMenu::about_to_show_group, 0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_text_direction, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL_WITH_ARGS("ItemsPropertiesUpdated",
                            SD_BUS_ARGS("a(ia{sv})", updatedProps, "a(ias)", removedProps), 0),
    SD_BUS_SIGNAL_WITH_ARGS("LayoutUpdated", SD_BUS_ARGS("u", revision, "i", parent), 0),
    SD_BUS_SIGNAL_WITH_ARGS("ItemActivationRequested", SD_BUS_ARGS("i", id, "u", timestamp), 0),
    SD_BUS_VTABLE_END,
};

DBusMenu::DBusMenu(SessionBus& bus, Actions actions) : bus_(bus), actions_(std::move(actions)) {
  bus_.serve(kPath, kInterface, kVtable, this, {});
}

void DBusMenu::preview_shown_changed() {
  // Only a property of one entry changed, not the layout: hosts that re-read just the entries'
  // types after LayoutUpdated (GNOME's AppIndicator extension) would keep the old check mark.
  const int state = actions_.preview_shown() ? 1 : 0;
  // a(ia{sv}) the changed properties, a(ias) the removed ones.
  bus_.send_signal(kPath, kInterface, "ItemsPropertiesUpdated", [&](sd_bus_message* out) {
    return sd_bus_message_append(out, "a(ia{sv})a(ias)", 1, kShowPreview, 1, "toggle-state", "i",
                                 state, 0);
  });
}

// preview_shown is the state before the click, and the action is asked for the opposite. Events
// with other names do nothing, and neither does a click on the root.
void DBusMenu::clicked(int id, const char* event, bool preview_shown) {
  if (std::strcmp(event, "clicked") != 0) return;
  if (id == kShowPreview) actions_.show_preview(!preview_shown);
  if (id == kQuit) actions_.quit();
}

int DBusMenu::get_layout(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  std::int32_t parent = 0, depth = 0;
  std::vector<std::string> names;
  if (sd_bus_message_read(call, "ii", &parent, &depth) < 0 || !read_names(call, names)) {
    return too_long(error);
  }
  const Names wanted(std::move(names));
  if (!known(parent)) return no_such_entry(error);
  const bool shown = menu->actions_.preview_shown();
  menu->bus_.reply(call, [&](sd_bus_message* out) {
    Status s;
    s << sd_bus_message_append(out, "u", kRevision);
    if (s.ok()) s << write_layout(out, parent, depth, shown, wanted);
    return s.r;
  });
  return 1;
}

int DBusMenu::get_group_properties(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  std::vector<int> ids;
  std::vector<std::string> names;
  if (!read_ids(call, ids) || !read_names(call, names)) return too_long(error);
  const Names wanted(std::move(names));
  const bool shown = menu->actions_.preview_shown();
  menu->bus_.reply(call, [&](sd_bus_message* out) {
    Status s;
    s << sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "(ia{sv})");
    for (const int id : ids) {
      if (!known(id)) continue;
      s << sd_bus_message_open_container(out, SD_BUS_TYPE_STRUCT, "ia{sv}");
      s << sd_bus_message_append_basic(out, SD_BUS_TYPE_INT32, &id);
      if (s.ok()) s << write_properties(out, id, shown, wanted);
      s << sd_bus_message_close_container(out);
    }
    s << sd_bus_message_close_container(out);
    return s.r;
  });
  return 1;
}

int DBusMenu::get_property(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  std::int32_t id = 0;
  const char* name = nullptr;
  const int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  for (const EntryProperty& property : properties_of(id, menu->actions_.preview_shown())) {
    if (std::strcmp(property.name, name) == 0) {
      menu->bus_.reply(call, [&](sd_bus_message* out) { return write_value(out, property); });
      return 1;
    }
  }
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such entry or property");
}

int DBusMenu::event(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  std::int32_t id = 0;
  const char* name = nullptr;
  const int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  if (!known(id)) return no_such_entry(error);
  menu->bus_.reply(call);
  menu->clicked(id, name, menu->actions_.preview_shown());
  return 1;
}

int DBusMenu::event_group(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  // a(isvu): id, event, data, timestamp.
  std::vector<std::pair<int, std::string>> clicks;
  std::vector<int> unknown;
  int r = sd_bus_message_enter_container(call, SD_BUS_TYPE_ARRAY, "(isvu)");
  if (r < 0) return r;
  std::size_t listed = 0;
  while ((r = sd_bus_message_enter_container(call, SD_BUS_TYPE_STRUCT, "isvu")) > 0) {
    if (++listed > static_cast<std::size_t>(kMaxListed)) return too_long(error);
    std::int32_t id = 0;
    const char* name = nullptr;
    if ((r = sd_bus_message_read(call, "is", &id, &name)) < 0 ||
        (r = sd_bus_message_skip(call, "vu")) < 0 ||
        (r = sd_bus_message_exit_container(call)) < 0) {
      return r;
    }
    if (known(id)) {
      clicks.emplace_back(id, name);
    } else if (std::find(unknown.begin(), unknown.end(), id) == unknown.end()) {
      unknown.push_back(id);
    }
  }
  if (r < 0) return r;
  if (clicks.empty() && !unknown.empty()) return no_such_entry(error);
  menu->bus_.reply(call, [&](sd_bus_message* out) { return write_ids(out, unknown); });
  const bool shown = menu->actions_.preview_shown();
  for (const auto& [id, name] : clicks) menu->clicked(id, name.c_str(), shown);
  return 1;
}

int DBusMenu::about_to_show(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  std::int32_t id = 0;
  const int r = sd_bus_message_read(call, "i", &id);
  if (r < 0) return r;
  if (!known(id)) return no_such_entry(error);
  menu->bus_.reply(call, [](sd_bus_message* out) { return sd_bus_message_append(out, "b", 0); });
  return 1;
}

int DBusMenu::about_to_show_group(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DBusMenu*>(self);
  std::vector<int> ids;
  if (!read_ids(call, ids)) return too_long(error);
  std::vector<int> unknown;
  for (const int id : ids) {
    if (!known(id)) unknown.push_back(id);
  }
  if (!ids.empty() && unknown.size() == ids.size()) return no_such_entry(error);
  menu->bus_.reply(call, [&](sd_bus_message* out) {
    Status s;
    s << write_ids(out, {});
    s << write_ids(out, unknown);
    return s.r;
  });
  return 1;
}

}  // namespace fracticon::platform

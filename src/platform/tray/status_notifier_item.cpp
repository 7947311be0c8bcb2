#include "platform/tray/status_notifier_item.h"

#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/tray/bus_names.h"

namespace fracticon::platform {
namespace {

using namespace bus_names;
constexpr char kName[] = "fracticon";

// The bytes an IconPixmap read carries: each entry's 4-byte pixels.
constexpr std::size_t kPixmapBytes = [] {
  std::size_t bytes = 0;
  for (const int side : IconPixmap::kSides) bytes += 4 * static_cast<std::size_t>(side * side);
  return bytes;
}();

int reply_nothing(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "");
}

template <const char* kValue>
int get_text(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  return sd_bus_message_append_basic(reply, SD_BUS_TYPE_STRING, kValue);
}

constexpr char kEmpty[] = "";
constexpr char kCategory[] = "ApplicationStatus";
constexpr char kStatus[] = "Active";

int get_no_pictures(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "a(iiay)", 0);
}

int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

// (sa(iiay)ss): icon name, pictures, title, text.
int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, kName, "");
}

int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  return sd_bus_message_append(reply, "o", DBusMenu::kPath);
}

}  // namespace

// Properties that never change are const (their introspection says so); the pictures change
// without PropertiesChanged, announced by NewIcon instead, as the protocol has it.
const sd_bus_vtable StatusNotifierItem::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("Activate", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT,
                            &StatusNotifierItem::activate, 0),
    // The host shows the menu itself from Menu; nothing else to do for these.
    SD_BUS_METHOD_WITH_ARGS("SecondaryActivate", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT,
                            reply_nothing, 0),
    SD_BUS_METHOD_WITH_ARGS("ContextMenu", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT,
                            reply_nothing, 0),
    SD_BUS_METHOD_WITH_ARGS("Scroll", SD_BUS_ARGS("i", delta, "s", orientation), SD_BUS_NO_RESULT,
                            reply_nothing, 0),
    SD_BUS_METHOD_WITH_ARGS("ProvideXdgActivationToken", SD_BUS_ARGS("s", token), SD_BUS_NO_RESULT,
                            reply_nothing, 0),
    // GNOME's AppIndicator extension sends a middle click so.
    SD_BUS_METHOD_WITH_ARGS("XAyatanaSecondaryActivate", SD_BUS_ARGS("u", timestamp),
                            SD_BUS_NO_RESULT, reply_nothing, 0),
    SD_BUS_PROPERTY("Category", "s", get_text<kCategory>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text<kName>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text<kName>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text<kStatus>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_text<kEmpty>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &StatusNotifierItem::get_icon_pixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_text<kEmpty>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pictures, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_text<kEmpty>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pictures, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_text<kEmpty>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", get_text<kEmpty>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // GNOME's AppIndicator extension logs an error on every refresh without it.
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", get_text<kName>, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", get_text<kEmpty>, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL_WITH_ARGS("NewStatus", SD_BUS_ARGS("s", status), 0),
    SD_BUS_VTABLE_END,
};

StatusNotifierItem::StatusNotifierItem(Actions actions, TrayRate rate)
    : StatusNotifierItem(std::move(actions), rate, HostQuiet{}) {}

StatusNotifierItem::StatusNotifierItem(Actions actions, TrayRate rate, HostQuiet quiet)
    : actions_(std::move(actions)), rate_(rate), quiet_(quiet) {
  bus_ = SessionBus::open();
  if (!bus_) return;
  pacing_ = std::make_unique<FramePacing>(
      *bus_, [this](sd_bus_message* call) { answer_read(call); },
      rate_.frames_per_second < kFramesPaced);
  hosts_ = std::make_unique<TrayHosts>(*bus_, [this] { host_came(); });
  bus_->serve(kItemPath, kItemInterface, kVtable, this,
              [this](sd_bus_message* call) { return first(call); });
  menu_ = std::make_unique<DBusMenu>(
      *bus_,
      DBusMenu::Actions{
          actions_.menu.preview_shown,
          [this](bool shown) { later([this, shown] { actions_.menu.show_preview(shown); }); },
          [this] { later([this] { actions_.menu.quit(); }); }, actions_.menu.starts_at_login,
          // A file written and read back at once: the check mark follows in the same call.
          actions_.menu.start_at_login});

  // A host that starts after us, or restarts, brings a new watcher: register with each.
  bus_->watch_name(kWatcher, [this](const std::string& owner) { watcher_changed(owner); });
  bus_->on_connected([this] { connected(); });
}

int StatusNotifierItem::activate(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->bus_->reply(call);
  item->later([item] { item->actions_.activate(); });
  return 1;
}

bool StatusNotifierItem::first(sd_bus_message* call) {
  // Get of IconPixmap, or GetAll of ours ("" is ours too): the reads of the picture.
  constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
  const bool get = sd_bus_message_is_method_call(call, kProperties, "Get") > 0 &&
                   sd_bus_message_has_signature(call, "ss") > 0;
  const bool get_all = sd_bus_message_is_method_call(call, kProperties, "GetAll") > 0 &&
                       sd_bus_message_has_signature(call, "s") > 0;
  if (!get && !get_all) return false;
  const char* interface = nullptr;
  const char* name = nullptr;
  const int r = get ? sd_bus_message_read(call, "ss", &interface, &name)
                    : sd_bus_message_read(call, "s", &interface);
  sd_bus_message_rewind(call, 1);
  if (r < 0 || (get && std::strcmp(name, "IconPixmap") != 0)) return false;
  if (pacing_->admit(call)) answer_read(call);
  return true;
}

void StatusNotifierItem::answer_read(sd_bus_message* call) {
  const bool get = sd_bus_message_is_method_call(call, nullptr, "Get") > 0;
  bus_->reply(
      call,
      [&](sd_bus_message* out) {
        if (get) {
          int r = sd_bus_message_open_container(out, SD_BUS_TYPE_VARIANT, "a(iiay)");
          if (r >= 0) r = write_icon_pixmap(out);
          return r < 0 ? r : sd_bus_message_close_container(out);
        }
        // a{sv}: every property of the vtable, each written by its getter.
        int r = sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "{sv}");
        for (const sd_bus_vtable* entry = kVtable; r >= 0 && entry->type != _SD_BUS_VTABLE_END;
             ++entry) {
          if (entry->type != _SD_BUS_VTABLE_PROPERTY) continue;
          const auto& property = entry->x.property;
          r = sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "sv");
          if (r >= 0) r = sd_bus_message_append_basic(out, SD_BUS_TYPE_STRING, property.member);
          if (r >= 0)
            r = sd_bus_message_open_container(out, SD_BUS_TYPE_VARIANT, property.signature);
          if (r >= 0) {
            r = property.get(sd_bus_message_get_bus(call), kItemPath, kItemInterface,
                             property.member, out, this, nullptr);
          }
          if (r >= 0) r = sd_bus_message_close_container(out);
          if (r >= 0) r = sd_bus_message_close_container(out);
        }
        return r < 0 ? r : sd_bus_message_close_container(out);
      },
      0);
}

int StatusNotifierItem::get_icon_pixmap(sd_bus*, const char*, const char*, const char*,
                                        sd_bus_message* reply, void* self, sd_bus_error*) {
  return static_cast<StatusNotifierItem*>(self)->write_icon_pixmap(reply);
}

StatusNotifierItem::~StatusNotifierItem() {
  menu_.reset();
  hosts_.reset();
  pacing_.reset();
  bus_.reset();  // closing the connection drops our name: hosts take the item away
}

void StatusNotifierItem::connected() {
  // Reads held for the last connection's callers have nobody to go to.
  pacing_->forget();
  hosts_->connected();
  service_ = bus_->unique_name();
  // The name hosts know the item by; a second fracticon on the bus keeps its unique name. Then
  // whether a watcher is there. The bus answers in order, and neither answer is waited for.
  const std::string wanted = std::string(kItemInterface) + "-" + std::to_string(::getpid()) + "-1";
  bus_->request_name(wanted, [this, wanted](bool owner) {
    if (owner) service_ = wanted;
  });
  bus_->call_bus(
      "GetNameOwner",
      [](sd_bus_message* call) { return sd_bus_message_append(call, "s", kWatcher); },
      [this](sd_bus_message* reply) {
        // NameHasNoOwner (an error) while there is no watcher.
        const char* owner = nullptr;
        if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) ||
            sd_bus_message_read(reply, "s", &owner) < 0) {
          return;
        }
        // The bus answers after every NameOwnerChanged that came before: the answer is the newer
        // word, and the same as theirs when they said it already.
        if (owner != watcher_owner_) watcher_changed(owner);
      });
}

void StatusNotifierItem::watcher_changed(const std::string& owner) {
  watcher_owner_ = owner;
  hosts_->watcher_changed(owner);
  registered_ = false;
  registration_ = Registration::kNone;
  if (on_watcher_changed_) on_watcher_changed_();
  if (!owner.empty()) register_with_watcher();
}

void StatusNotifierItem::host_came() {
  // One pause for a host, from its first sign: its name and the watcher's word for it come one
  // after the other, and neither lengthens the pause the other began. And whatever comes and goes
  // (a host that restarts in a loop, a peer that takes a host's name and drops it again), the
  // icon stands still for at most kLongestStill in any kQuietAtMostOnceIn (or the waits given).
  const auto now = std::chrono::steady_clock::now();
  if (quiet_since_ && now - *quiet_since_ < quiet_.at_most_once_in) return;
  quiet_since_ = now;
  const auto last =
      last_new_icon_ == std::chrono::steady_clock::time_point{} ? now : last_new_icon_;
  quiet_until_ = std::min(now + quiet_.after_host, last + quiet_.longest_still());
}

void StatusNotifierItem::later(std::function<void()> action) {
  QMetaObject::invokeMethod(&context_, std::move(action), Qt::QueuedConnection);
}

void StatusNotifierItem::register_with_watcher() {
  // A host reads the icon as soon as the item registers: wait for the first frame, so that no host
  // ever sees an item without one.
  if (!have_frame_) {
    register_on_first_frame_ = true;
    return;
  }
  registration_ = Registration::kWaiting;
  bus_->call(
      kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
      [this](sd_bus_message* call) { return sd_bus_message_append(call, "s", service_.c_str()); },
      [this](sd_bus_message* reply) {
        registered_ = reply != nullptr && !sd_bus_message_is_method_error(reply, nullptr);
        if (registered_) {
          registration_ = Registration::kAccepted;
        } else if (reply == nullptr) {
          registration_ = Registration::kNoAnswer;
        } else {
          registration_ = Registration::kRefused;
          const sd_bus_error* error = sd_bus_message_get_error(reply);
          refusal_ = error != nullptr && error->name != nullptr ? error->name : "";
        }
      });
}

std::string StatusNotifierItem::why_not_registered() const {
  if (!bus_) return "no session bus (DBUS_SESSION_BUS_ADDRESS)";
  switch (bus_->state()) {
    case SessionBus::State::kConnecting:
    case SessionBus::State::kNoAnswer:
      return "the session bus at " + bus_->address() + " did not answer";
    case SessionBus::State::kRefused:
      return "cannot connect to the session bus at " + bus_->address();
    case SessionBus::State::kConnected:
      break;
  }
  if (watcher_owner_.empty()) return "no StatusNotifierItem watcher on the session bus";
  switch (registration_) {
    case Registration::kRefused:
      return "the StatusNotifierItem watcher on the session bus refused the icon (" + refusal_ +
             ")";
    case Registration::kAccepted:
      return "the StatusNotifierItem watcher on the session bus let the icon go";
    default:
      return "the StatusNotifierItem watcher on the session bus did not answer its registration";
  }
}

int StatusNotifierItem::tray_rate() const {
  const int rate = rate_.chosen ? *rate_.chosen : hosts_->rate();
  return rate >= rate_.frames_per_second ? 0 : rate;
}

void StatusNotifierItem::show_frame(const QImage& frame) {
  if (!bus_) return;
  // While every frame is announced, reads get the newest one; else the one last announced.
  const bool every_frame = tray_rate() == 0 && std::chrono::steady_clock::now() >= quiet_until_;
  if (every_frame || frame_.isNull()) {
    frame_ = frame;
    encoded_ = false;
  }
  have_frame_ = true;
  // The reads held back in the last frame get this one, before what came since is read.
  if (on_bus()) pacing_->next_frame();
  // What came and was not answered yet is, before the frame is announced.
  pump();
  // In a tray, with a frame at least every 50 ms, the reads that follow each NewIcon wait for the
  // next frame's wake-up (what the host then gets is the newest frame all the same); else the
  // event loop answers them as they come, so that connecting and registering take round trips,
  // not frames.
  bus_->read_only_when_dispatched(registered() && rate_.frames_per_second >= kFramesPaced);
  // A bus that takes nothing gets no more; one still writing other callers' answers (greedy
  // readers') gets NewIcon all the same: what one caller asked for holds back no other.
  if (!registered() || bus_->stalled()) return;
  // What the pump brought (a host, a host's announcement) counts from here on.
  const auto now = std::chrono::steady_clock::now();
  if (now < quiet_until_) {
    icon_rate_.restart();  // the first frame after the pause is announced
    return;
  }
  if (!icon_rate_.announce(tray_rate(), rate_.frames_per_second)) return;
  if (frame_.constBits() != frame.constBits()) {
    frame_ = frame;
    encoded_ = false;
  }
  last_new_icon_ = now;
  bus_->send_signal(kItemPath, kItemInterface, "NewIcon");
}

void StatusNotifierItem::pump() {
  bus_->dispatch();
  if (register_on_first_frame_ && on_bus()) {
    register_on_first_frame_ = false;
    register_with_watcher();
  }
}

void StatusNotifierItem::preview_shown_changed() {
  if (menu_ && on_bus()) menu_->preview_shown_changed();
}

int StatusNotifierItem::write_icon_pixmap(sd_bus_message* out) {
  if (!encoded_) {
    pixmap_.encode(frame_.constBits(), kIconSide);
    encoded_ = true;
  }
  bus_->reply_grows(kPixmapBytes);
  // One picture of a(iiay): width, height, ARGB32 pixels in network byte order.
  int r = sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "(iiay)");
  for (std::size_t i = 0; r >= 0 && i < IconPixmap::kSides.size(); ++i) {
    const std::vector<std::uint32_t>& pixels = pixmap_.entry(i);
    r = sd_bus_message_open_container(out, SD_BUS_TYPE_STRUCT, "iiay");
    if (r >= 0) r = sd_bus_message_append(out, "ii", IconPixmap::kSides[i], IconPixmap::kSides[i]);
    if (r >= 0) r = sd_bus_message_append_array(out, 'y', pixels.data(), 4 * pixels.size());
    if (r >= 0) r = sd_bus_message_close_container(out);
  }
  return r < 0 ? r : sd_bus_message_close_container(out);
}

}  // namespace fracticon::platform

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

// One picture of a(iiay): width, height, ARGB32 pixels in network byte order.
void write_entry(DBusWriter& out, int side, const std::vector<std::uint32_t>& network_argb) {
  out.structure([&](DBusWriter& entry) {
    entry.int32(side).int32(side).bytes(network_argb.data(), 4 * network_argb.size());
  });
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(Actions actions, TrayRate rate)
    : StatusNotifierItem(std::move(actions), rate, HostQuiet{}) {}

StatusNotifierItem::StatusNotifierItem(Actions actions, TrayRate rate, HostQuiet quiet)
    : actions_(std::move(actions)), rate_(rate), quiet_(quiet) {
  bus_ = SessionBus::open();
  if (!bus_) return;
  // Frames further apart than a tray's wait for the item (the frame rate set low): until the item
  // is in a tray, the bus is pumped between frames too, so that connecting and registering take
  // their round trips' time, not frames'. Once it is in, the frames alone pump it, as at any rate.
  between_frames_.setInterval(kPumpBetweenFrames);
  QObject::connect(&between_frames_, &QTimer::timeout, &context_, [this] {
    pump();
    if (registered()) between_frames_.stop();
  });
  if (pumps_between_frames()) between_frames_.start();
  pacing_ = std::make_unique<FramePacing>(*bus_);
  hosts_ = std::make_unique<TrayHosts>(*bus_, [this] { host_came(); });

  const auto text = [](const char* value) {
    return [value](DBusWriter& out) { out.string(value); };
  };
  const auto no_pictures = [](DBusWriter& out) { out.array("(iiay)", [](DBusWriter&) {}); };
  const auto reply = [this](DBusMessage* call) { bus_->reply(call); };
  const std::vector<DBusArgument> position = {{"i", "x"}, {"i", "y"}};
  DBusInterface item{
      kItemInterface,
      {
          {"Activate",
           position,
           {},
           [this](DBusMessage* call) {
             bus_->reply(call);
             later([this] { actions_.activate(); });
           }},
          // The host shows the menu itself from Menu; nothing else to do for these.
          {"SecondaryActivate", position, {}, reply},
          {"ContextMenu", position, {}, reply},
          {"Scroll", {{"i", "delta"}, {"s", "orientation"}}, {}, reply},
          {"ProvideXdgActivationToken", {{"s", "token"}}, {}, reply},
          // GNOME's AppIndicator extension sends a middle click so.
          {"XAyatanaSecondaryActivate", {{"u", "timestamp"}}, {}, reply},
      },
      {
          {"Category", "s", text("ApplicationStatus")},
          {"Id", "s", text(kName)},
          {"Title", "s", text(kName)},
          {"Status", "s", text("Active")},
          {"WindowId", "i", [](DBusWriter& out) { out.int32(0); }},
          {"IconName", "s", text("")},
          {"IconPixmap", "a(iiay)", [this](DBusWriter& out) { write_icon_pixmap(out); }, true},
          {"OverlayIconName", "s", text("")},
          {"OverlayIconPixmap", "a(iiay)", no_pictures},
          {"AttentionIconName", "s", text("")},
          {"AttentionIconPixmap", "a(iiay)", no_pictures},
          {"AttentionMovieName", "s", text("")},
          // (sa(iiay)ss): icon name, pictures, title, text.
          {"ToolTip", "(sa(iiay)ss)",
           [](DBusWriter& out) {
             out.structure([](DBusWriter& tip) {
               tip.string("");
               tip.array("(iiay)", [](DBusWriter&) {});
               tip.string(kName).string("");
             });
           }},
          {"ItemIsMenu", "b", [](DBusWriter& out) { out.boolean(false); }},
          {"Menu", "o", [](DBusWriter& out) { out.object_path(DBusMenu::kPath); }},
          {"IconThemePath", "s", text("")},
          // GNOME's AppIndicator extension logs an error on every refresh without it.
          {"IconAccessibleDesc", "s", text(kName)},
          {"AttentionAccessibleDesc", "s", text("")},
      },
      {{"NewTitle", {}},
       {"NewIcon", {}},
       {"NewAttentionIcon", {}},
       {"NewOverlayIcon", {}},
       {"NewToolTip", {}},
       {"NewStatus", {{"s", "status"}}}}};
  item_ = std::make_unique<DBusObject>(*bus_, kItemPath, std::move(item),
                                       [this](DBusMessage* call) { return pacing_->admit(call); });
  menu_ = std::make_unique<DBusMenu>(
      *bus_, DBusMenu::Actions{
                 actions_.preview_shown,
                 [this](bool shown) { later([this, shown] { actions_.show_preview(shown); }); },
                 [this] { later([this] { actions_.quit(); }); }});

  // A host that starts after us, or restarts, brings a new watcher: register with each.
  bus_->watch_name(kWatcher, [this](const std::string& owner) { watcher_changed(owner); });
  bus_->on_connected([this] { connected(); });
}

StatusNotifierItem::~StatusNotifierItem() {
  menu_.reset();
  item_.reset();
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
  DBusMessage* request = dbus_message_new_method_call(kBus, kBusPath, kBus, "RequestName");
  if (request != nullptr) {
    const char* name = wanted.c_str();
    const dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
    dbus_message_append_args(request, DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags,
                             DBUS_TYPE_INVALID);
  }
  bus_->call(request, [this, wanted](DBusMessage* reply) {
    dbus_uint32_t result = 0;
    if (reply != nullptr &&
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &result, DBUS_TYPE_INVALID) &&
        result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      service_ = wanted;
    }
  });
  DBusMessage* ask = dbus_message_new_method_call(kBus, kBusPath, kBus, "GetNameOwner");
  if (ask != nullptr) {
    const char* watcher = kWatcher;
    dbus_message_append_args(ask, DBUS_TYPE_STRING, &watcher, DBUS_TYPE_INVALID);
  }
  bus_->call(ask, [this](DBusMessage* reply) {
    // NameHasNoOwner (an error, whose text is a string too) while there is no watcher.
    const char* owner = nullptr;
    if (reply == nullptr || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)) {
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
  DBusMessage* call =
      dbus_message_new_method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem");
  if (call == nullptr) return;
  const char* service = service_.c_str();
  dbus_message_append_args(call, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
  registration_ = Registration::kWaiting;
  bus_->call(call, [this](DBusMessage* reply) {
    registered_ =
        reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (registered_) {
      registration_ = Registration::kAccepted;
    } else if (reply == nullptr) {
      registration_ = Registration::kNoAnswer;
    } else {
      registration_ = Registration::kRefused;
      const char* error = dbus_message_get_error_name(reply);
      refusal_ = error != nullptr ? error : "";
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
  if (on_bus()) pacing_->next_frame([this](DBusMessage* call) { item_->handle(call); });
  // The reads that followed the last NewIcon get this frame; a lost bus is reconnected here.
  pump();
  if (!registered() && pumps_between_frames() && !between_frames_.isActive()) {
    between_frames_.start();
  }
  // A bus that takes nothing gets no more; one still writing other callers' answers (greedy
  // readers') gets NewIcon all the same: what one caller asked for holds back no other.
  if (!registered() || bus_->stalled()) return;
  // What the pump brought (a host, a host's announcement) counts from here on.
  const auto now = std::chrono::steady_clock::now();
  const int rate = tray_rate();
  if (now < quiet_until_ ||
      (rate > 0 && now - last_new_icon_ < std::chrono::duration<double>(1.0 / rate))) {
    return;
  }
  if (frame_.constBits() != frame.constBits()) {
    frame_ = frame;
    encoded_ = false;
  }
  last_new_icon_ = now;
  bus_->send(dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon"));
}

void StatusNotifierItem::pump() {
  bus_->pump();
  if (register_on_first_frame_ && on_bus()) {
    register_on_first_frame_ = false;
    register_with_watcher();
    bus_->pump();
  }
}

void StatusNotifierItem::preview_shown_changed() {
  if (menu_ && on_bus()) menu_->preview_shown_changed();
}

void StatusNotifierItem::write_icon_pixmap(DBusWriter& out) {
  if (!encoded_) {
    pixmap_.encode(frame_.constBits(), kIconSide);
    encoded_ = true;
  }
  out.array("(iiay)", [&](DBusWriter& pictures) {
    for (std::size_t i = 0; i < IconPixmap::kSides.size(); ++i) {
      write_entry(pictures, IconPixmap::kSides[i], pixmap_.entry(i));
    }
  });
}

}  // namespace fracticon::platform

/*
 * Publishes the icon frame on the session D-Bus as a StatusNotifierItem and answers what tray
 * hosts ask about it. The constructor connects, claims a name, serves the item's path and
 * registers with the watcher once a frame is in. After that show_frame drives the cycle: it lends
 * its pixels to the reads answered meanwhile and signals NewIcon, and a read of IconPixmap scales
 * and encodes the frame. Clicks and menu choices go back to the program through later(). Without a
 * session bus the object does nothing.
 */
#include "platform/tray_icon.h"

#include <unistd.h>

#include <QMetaObject>
#include <cstring>
#include <string>

#include "platform/icon_scaling.h"
#include "platform/pixel_conversion.h"

namespace fracticon::platform {
namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kName[] = "fracticon";

// One picture of a(iiay): width, height, ARGB32 pixels in network byte order.
void write_entry(DBusWriter& out, int side, const std::vector<std::uint32_t>& network_argb) {
  // The vector must hold side * side words: a side of 22 gives 484 words, so 4 * 484 = 1936 bytes.
  // They are in network order already, so their bytes go out as A, R, G, B on any machine.
  out.structure([&](DBusWriter& entry) {
    entry.int32(side).int32(side).bytes(network_argb.data(), 4 * network_argb.size());
  });
}

// Names and types here repeat those of properties_, so a property added or retyped in one has to
// change in the other too.
constexpr char kIntrospection[] =
    "<interface name=\"org.kde.StatusNotifierItem\">"
    "<property name=\"Category\" type=\"s\" access=\"read\"/>"
    "<property name=\"Id\" type=\"s\" access=\"read\"/>"
    "<property name=\"Title\" type=\"s\" access=\"read\"/>"
    "<property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
    "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
    "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
    "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
    "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
    "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconAccessibleDesc\" type=\"s\" access=\"read\"/>"
    "<property name=\"AttentionAccessibleDesc\" type=\"s\" access=\"read\"/>"
    "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
    "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
    "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
    "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
    "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
    "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
    "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
    "</interface>";

}  // namespace

TrayIcon::TrayIcon(Actions actions)
    : actions_(std::move(actions)),
      small_network_(kSmallSide * kSmallSide),
      large_network_(kLargeSide * kLargeSide),
      scaled_(kLargeSide * kLargeSide) {
  bus_ = SessionBus::connect();
  if (!bus_) return;
  // The name hosts know the item by; a second fracticon on the bus gets its own.
  service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Process 4242 asks for org.kde.StatusNotifierItem-4242-1. If the bus refuses that name, the
  // connection's unique name is what the watcher is given instead.
  if (!bus_->request_name(service_.c_str())) service_ = bus_->unique_name();

  // Keeps the pointer, not a copy of the text, so it may only be given strings that live as long
  // as properties_, as literals and kName do.
  const auto text = [](const char* value) {
    return [value](DBusWriter& out) { out.string(value); };
  };
  const auto no_pictures = [](DBusWriter& out) { out.array("(iiay)", [](DBusWriter&) {}); };
  // Each value is a function that writes it, so IconPixmap is encoded when its writer runs and not
  // when this table is built.
  properties_ = {
      {"Category", "s", text("ApplicationStatus")},
      {"Id", "s", text(kName)},
      {"Title", "s", text(kName)},
      {"Status", "s", text("Active")},
      {"WindowId", "i", [](DBusWriter& out) { out.int32(0); }},
      {"IconName", "s", text("")},
      {"IconPixmap", "a(iiay)", [this](DBusWriter& out) { write_icon_pixmap(out); }},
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
  };
  bus_->serve(kItemPath, [this](DBusMessage* call) { return handle(call); });
  menu_ = std::make_unique<DBusMenu>(
      *bus_, DBusMenu::Actions{
                 actions_.preview_shown,
                 [this](bool shown) { later([this, shown] { actions_.show_preview(shown); }); },
                 [this] { later([this] { actions_.quit(); }); }});

  // A host that starts after us, or restarts, brings a new watcher: register with each.
  bus_->watch_name(kWatcher, [this](bool owned) {
    watcher_present_ = owned;
    if (owned) {
      register_with_watcher();
    } else {
      registered_ = false;
    }
  });
  // Watching comes first and this question second, so a watcher that starts in between is not
  // missed.
  watcher_present_ = bus_->name_has_owner(kWatcher);
  if (watcher_present_) register_with_watcher();
}

TrayIcon::~TrayIcon() {
  // The menu was built on *bus_, so it has to go while the bus still exists.
  menu_.reset();
  bus_.reset();  // closing the connection drops our name: hosts take the item away
}

void TrayIcon::later(std::function<void()> action) {
  // Queued, so the action runs from the event loop after the D-Bus handler that asked for it has
  // returned. Qt drops calls still queued for context_ once it is destroyed.
  QMetaObject::invokeMethod(&context_, std::move(action), Qt::QueuedConnection);
}

void TrayIcon::register_with_watcher() {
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
  bus_->call(call, [this](bool ok) { registered_ = ok; });
}

void TrayIcon::show_frame(const std::uint8_t* premultiplied_rgba) {
  if (!on_bus()) return;
  premultiplied_ = premultiplied_rgba;
  encoded_ = false;
  have_frame_ = true;
  // have_frame_ has to be true by now: otherwise register_with_watcher would only set the flag
  // again and return.
  if (register_on_first_frame_) {
    register_on_first_frame_ = false;
    register_with_watcher();
  }
  // The reads that followed the last NewIcon get this frame.
  bus_->pump();
  // A bus that has not yet taken the last frames gets no more until it has.
  if (registered() && !bus_->backlogged()) {
    bus_->send(dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon"));
  }
  // The pixels belong to the caller and are borrowed for this call only; what outlasts it is the
  // encoded copy, if a host asked for one.
  premultiplied_ = nullptr;
}

void TrayIcon::preview_shown_changed() {
  if (menu_ && on_bus()) menu_->preview_shown_changed();
}

void TrayIcon::write_icon_pixmap(DBusWriter& out) {
  // show_frame clears encoded_, so the first read of a frame pays for the scaling and later reads
  // reuse both pictures. scaled_ serves both sizes in turn: the small picture must be in
  // small_network_ before the large one overwrites it.
  if (!encoded_) {
    downscale_to_straight_argb(premultiplied_, kIconSide, scaled_.data(), kSmallSide);
    to_network_order(scaled_.data(), small_network_.data(), kSmallSide * kSmallSide);
    downscale_to_straight_argb(premultiplied_, kIconSide, scaled_.data(), kLargeSide);
    to_network_order(scaled_.data(), large_network_.data(), kLargeSide * kLargeSide);
    encoded_ = true;
  }
  out.array("(iiay)", [&](DBusWriter& pictures) {
    write_entry(pictures, kSmallSide, small_network_);
    write_entry(pictures, kLargeSide, large_network_);
  });
}

bool TrayIcon::handle(DBusMessage* call) {
  // These two come first because their calls carry interfaces other than kItemInterface, which the
  // check below would turn away.
  if (answer_properties(*bus_, call, kItemInterface, properties_)) return true;
  if (answer_introspection(*bus_, call, kIntrospection)) return true;
  const char* interface = dbus_message_get_interface(call);
  // D-Bus lets a method call omit its interface; such a call is matched by its member name alone.
  if (interface != nullptr && std::strcmp(interface, kItemInterface) != 0) return false;
  const char* member = dbus_message_get_member(call);
  if (member == nullptr) return false;
  if (std::strcmp(member, "Activate") == 0) {
    bus_->reply(call);
    // preview_shown is asked when the queued action runs, so the toggle goes by the state at that
    // time and not at the click.
    later([this] { actions_.show_preview(!actions_.preview_shown()); });
    return true;
  }
  for (const char* ignored :
       {"SecondaryActivate", "ContextMenu", "Scroll", "ProvideXdgActivationToken"}) {
    // The host shows the menu itself from Menu; nothing else to do.
    if (std::strcmp(member, ignored) == 0) {
      // An answer is still sent, since a caller that expects one would otherwise wait until its
      // time-out.
      bus_->reply(call);
      return true;
    }
  }
  return false;
}

}  // namespace fracticon::platform

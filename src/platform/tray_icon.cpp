#include "platform/tray_icon.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/icon_scaling.h"

namespace fracticon::platform {
namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kName[] = "fracticon";

// One picture of IconPixmap, (iiay): width, height, ARGB32 pixels in network byte order.
struct IconEntry {
  int width = 0;
  int height = 0;
  QByteArray argb;
};

// The ToolTip property, (sa(iiay)ss): icon name, pictures, title, text.
struct ToolTip {
  QString icon_name;
  QList<IconEntry> pictures;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& out, const IconEntry& entry) {
  out.beginStructure();
  out << entry.width << entry.height << entry.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, IconEntry& entry) {
  in.beginStructure();
  in >> entry.width >> entry.height >> entry.argb;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ToolTip& tip) {
  out.beginStructure();
  out << tip.icon_name << tip.pictures << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ToolTip& tip) {
  in.beginStructure();
  in >> tip.icon_name >> tip.pictures >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

// 0xAARRGGBB words as the bytes A, R, G, B each: one byte swap a word on little-endian machines.
// Built with AVX2 too where the processor has it, where the loop becomes one shuffle per eight
// words (a tenth of the plain loop's time).
__attribute__((target_clones("avx2", "default"))) void to_network_order(
    const std::uint32_t* __restrict argb, std::uint32_t* __restrict out, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = std::endian::native == std::endian::little ? __builtin_bswap32(argb[i]) : argb[i];
  }
}

IconEntry entry(const std::uint32_t* argb, int side) {
  IconEntry result{side, side, QByteArray(4 * side * side, Qt::Uninitialized)};
  // QByteArray's storage is aligned for any word.
  to_network_order(argb, reinterpret_cast<std::uint32_t*>(result.argb.data()), side * side);
  return result;
}

// The user's session bus, if there is one. Without an address libdbus would start a bus of its own
// for the X display (autolaunch), one that would outlive us: only an address given in the
// environment or the bus at $XDG_RUNTIME_DIR/bus count.
std::optional<QDBusConnection> session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool known = (address != nullptr && *address != '\0') ||
                     (runtime != nullptr && *runtime != '\0' &&
                      QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus")));
  if (!known) return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  return bus;
}

}  // namespace

TrayIcon::TrayIcon(Actions actions)
    : actions_(std::move(actions)), straight_(kIconSide * kIconSide), premultiplied_(kIconBytes) {
  bus_ = session_bus();
  if (!bus_) return;
  qDBusRegisterMetaType<IconEntry>();
  qDBusRegisterMetaType<QList<IconEntry>>();
  qDBusRegisterMetaType<ToolTip>();

  // The name hosts know the item by; a second fracticon on the bus gets its own.
  service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
  if (!bus_->registerService(service_)) service_ = bus_->baseService();
  // Hosts read the item after every NewIcon. Living in Qt's D-Bus thread (where the bus interface
  // object lives), the item answers there, in the same wake-up that read the call, instead of
  // waking the main thread for it and the D-Bus thread once more for the reply.
  if (QObject* bus_thread_object = bus_->interface()) moveToThread(bus_thread_object->thread());
  bus_->registerVirtualObject(QString::fromLatin1(kItemPath), this, QDBusConnection::SingleNode);
  menu_ = std::make_unique<DBusMenu>(
      *bus_, DBusMenu::Actions{actions_.preview_shown, actions_.show_preview, actions_.quit});

  // A host that starts after us, or restarts, brings a new watcher: register with each.
  watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcher), *bus_,
                                                   QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher_.get(),
                   [this](const QString&, const QString&, const QString& owner) {
                     if (owner.isEmpty()) {
                       set_registered(false);
                     } else {
                       register_with_watcher();
                     }
                   });
  register_with_watcher();
}

TrayIcon::~TrayIcon() {
  if (!bus_) return;
  watcher_.reset();
  menu_.reset();
  bus_->unregisterObject(QString::fromLatin1(kItemPath));
  if (service_ != bus_->baseService()) bus_->unregisterService(service_);
}

void TrayIcon::register_with_watcher() {
  // A host reads the icon as soon as the item registers: wait for the first frame, so that no host
  // ever sees an item without one.
  if (!have_frame_) {
    register_on_first_frame_ = true;
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcher), QString::fromLatin1(kWatcherPath),
      QString::fromLatin1(kWatcher), QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  auto* pending = new QDBusPendingCallWatcher(bus_->asyncCall(call), watcher_.get());
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, watcher_.get(),
                   [this](QDBusPendingCallWatcher* done) {
                     set_registered(!done->isError());
                     done->deleteLater();
                   });
}

void TrayIcon::set_registered(bool registered) { registered_ = registered; }

void TrayIcon::show_frame(const std::uint32_t* straight_argb,
                          const std::uint8_t* premultiplied_rgba) {
  if (!bus_) return;
  // A host that read the last frame will read this one too: build its IconPixmap now, from the
  // frame while it is still in this core's cache, and keep no copy. Else keep the frame as it came
  // and build the entries only if a host asks.
  bool read_last;
  {
    const std::lock_guard<std::mutex> lock(frame_lock_);
    read_last = registered_ && have_frame_ && read_frame_ == frame_number_;
  }
  if (read_last) {
    QVariant pixmap = make_icon_pixmap(straight_argb, premultiplied_rgba);
    const std::lock_guard<std::mutex> lock(frame_lock_);
    built_pixmap_ = std::move(pixmap);
    built_frame_ = ++frame_number_;
  } else {
    const std::lock_guard<std::mutex> lock(frame_lock_);
    std::memcpy(straight_.data(), straight_argb, straight_.size() * sizeof straight_[0]);
    std::memcpy(premultiplied_.data(), premultiplied_rgba, premultiplied_.size());
    have_frame_ = true;
    ++frame_number_;
  }
  if (register_on_first_frame_) {
    register_on_first_frame_ = false;
    register_with_watcher();
  }
  if (!registered_) return;
  // NewIcon goes out from this thread through libdbus on QtDBus's own connection (the same
  // sender, the same serials; libdbus locks its connection for each thread): QDBusConnection::send
  // would hand it to Qt's D-Bus thread, waking that thread once more each frame for a few bytes.
  DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon");
  auto* connection = static_cast<DBusConnection*>(bus_->internalPointer());
  if (signal == nullptr || connection == nullptr ||
      !dbus_connection_send(connection, signal, nullptr)) {
    bus_->send(QDBusMessage::createSignal(QString::fromLatin1(kItemPath),
                                          QString::fromLatin1(kItemInterface),
                                          QStringLiteral("NewIcon")));
  }
  if (signal != nullptr) dbus_message_unref(signal);
}

void TrayIcon::preview_shown_changed() {
  if (menu_) menu_->preview_shown_changed();
}

QVariant TrayIcon::make_icon_pixmap(const std::uint32_t* straight_argb,
                                    const std::uint8_t* premultiplied_rgba) {
  std::uint32_t small[kSmallSide * kSmallSide];
  downscale_to_straight_argb(premultiplied_rgba, kIconSide, small, kSmallSide);
  return QVariant::fromValue(
      QList<IconEntry>{entry(small, kSmallSide), entry(straight_argb, kIconSide)});
}

QVariant TrayIcon::icon_pixmap() {
  const std::lock_guard<std::mutex> lock(frame_lock_);
  if (built_frame_ != frame_number_) {
    built_pixmap_ = have_frame_ ? make_icon_pixmap(straight_.data(), premultiplied_.data())
                                : QVariant::fromValue(QList<IconEntry>());
    built_frame_ = frame_number_;
  }
  read_frame_ = frame_number_;
  return built_pixmap_;
}

QVariant TrayIcon::property(const QString& name) {
  const QString text = QString::fromLatin1(kName);
  if (name == QLatin1StringView("IconPixmap")) return icon_pixmap();
  if (name == QLatin1StringView("Id") || name == QLatin1StringView("Title")) return text;
  if (name == QLatin1StringView("Category")) return QStringLiteral("ApplicationStatus");
  if (name == QLatin1StringView("Status")) return QStringLiteral("Active");
  if (name == QLatin1StringView("WindowId")) return 0;
  if (name == QLatin1StringView("ItemIsMenu")) return false;
  if (name == QLatin1StringView("Menu")) {
    return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(DBusMenu::kPath)));
  }
  if (name == QLatin1StringView("ToolTip")) return QVariant::fromValue(ToolTip{{}, {}, text, {}});
  if (name == QLatin1StringView("IconAccessibleDesc")) return text;
  if (name == QLatin1StringView("OverlayIconPixmap") ||
      name == QLatin1StringView("AttentionIconPixmap")) {
    return QVariant::fromValue(QList<IconEntry>());
  }
  if (name == QLatin1StringView("IconName") || name == QLatin1StringView("OverlayIconName") ||
      name == QLatin1StringView("AttentionIconName") ||
      name == QLatin1StringView("AttentionMovieName") ||
      name == QLatin1StringView("IconThemePath") ||
      name == QLatin1StringView("AttentionAccessibleDesc")) {
    return QString();
  }
  return {};
}

QVariantMap TrayIcon::all_properties() {
  QVariantMap all;
  for (const char* name :
       {"Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap",
        "OverlayIconName", "OverlayIconPixmap", "AttentionIconName", "AttentionIconPixmap",
        "AttentionMovieName", "ToolTip", "ItemIsMenu", "Menu", "IconThemePath",
        "IconAccessibleDesc", "AttentionAccessibleDesc"}) {
    all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
  }
  return all;
}

QString TrayIcon::introspect(const QString&) const {
  return QStringLiteral(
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
      "</interface>");
}

bool TrayIcon::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString member = message.member();
  const QList<QVariant> args = message.arguments();
  if (message.interface() == QLatin1StringView("org.freedesktop.DBus.Properties")) {
    QDBusMessage reply;
    if (member == QLatin1StringView("GetAll")) {
      reply = message.createReply(all_properties());
    } else if (member == QLatin1StringView("Get") && args.size() == 2) {
      const QVariant value = property(args[1].toString());
      reply = value.isValid() ? message.createReply(QVariant::fromValue(QDBusVariant(value)))
                              : message.createErrorReply(QDBusError::InvalidArgs,
                                                         QStringLiteral("no such property"));
    } else {
      reply = message.createErrorReply(QDBusError::PropertyReadOnly,
                                       QStringLiteral("the properties are read-only"));
    }
    connection.send(reply);
    return true;
  }
  if (message.interface() != QLatin1StringView(kItemInterface) && !message.interface().isEmpty()) {
    return false;
  }
  if (member == QLatin1StringView("Activate")) {
    connection.send(message.createReply());
    // The preview is the main thread's: toggle it there.
    QMetaObject::invokeMethod(
        watcher_.get(), [this] { actions_.show_preview(!actions_.preview_shown()); },
        Qt::QueuedConnection);
    return true;
  }
  if (member == QLatin1StringView("SecondaryActivate") ||
      member == QLatin1StringView("ContextMenu") || member == QLatin1StringView("Scroll") ||
      member == QLatin1StringView("ProvideXdgActivationToken")) {
    // The host shows the menu itself from Menu; nothing else to do.
    connection.send(message.createReply());
    return true;
  }
  return false;
}

}  // namespace fracticon::platform

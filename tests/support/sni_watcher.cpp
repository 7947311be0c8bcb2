/*
 * Acts as the StatusNotifierWatcher of a test bus and, once an item has registered, as the host
 * that reads its icon and uses its menu. Registration stores the item's bus name, which the later
 * calls use as their destination, so it has to come first. Those calls block for their reply,
 * while registrations and the item's signals arrive through the event loop, which spin_until()
 * runs. The menu's path is remembered by menu() or watch_menu() and reused by click_menu().
 */
#include "support/sni_watcher.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QThread>
#include <atomic>

namespace fracticon::testing {
namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";

QString next_connection_name() {
  static std::atomic<int> count{0};
  // A repeated name would give a second watcher the first one's connection, so each gets a new
  // number.
  return QStringLiteral("test-watcher-%1").arg(++count);
}

// Reads a menu layout entry (ia{sv}av) and its children, depth first.
void read_layout(const QDBusArgument& in, std::vector<MenuEntry>& out) {
  MenuEntry entry;
  in.beginStructure();
  in >> entry.id >> entry.properties;
  entry.label = entry.properties.value(QStringLiteral("label")).toString();
  // The parent goes in before its children: a root holding A, with A1 inside, and then B comes out
  // as root, A, A1, B.
  out.push_back(entry);
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    // Each child is wrapped in a variant, so its own argument is taken out before it can be read
    // as an entry.
    read_layout(child.variant().value<QDBusArgument>(), out);
  }
  in.endArray();
  in.endStructure();
}

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock, so it is checked at least once even with a timeout of
  // 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents() returns as soon as nothing is pending; the pause keeps the loop from taking
    // a whole processor.
    QThread::msleep(2);
  }
  return true;
}

TestWatcher::TestWatcher(const QString& address, bool answer)
    : name_(next_connection_name()),
      bus_(QDBusConnection::connectToBus(address, name_)),
      answer_(answer) {
  // The object is exported before the name is claimed, so an item that sees the name appear can
  // register at once.
  ok_ =
      bus_.isConnected() &&
      bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
      bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

TestWatcher::~TestWatcher() {
  // The connection closes only when no handle to it is left, so the member lets go before the name
  // is dropped.
  bus_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name_);
}

void TestWatcher::RegisterStatusNotifierItem(const QString& service) {
  ++registrations_;
  if (!answer_) {
    // Without this Qt would send an empty reply when the slot returns. item_ stays unset on this
    // path.
    setDelayedReply(true);  // and never sent
    return;
  }
  // An item may register with an object path in place of a bus name; the sender's unique name then
  // serves as its address. The path itself is not kept, as the calls use kItemPath.
  item_ = service.startsWith(QLatin1Char('/')) ? message().service() : service;
  bus_.connect(item_, QString::fromLatin1(kItemPath), QString::fromLatin1(kItemInterface),
               QStringLiteral("NewIcon"), this, SLOT(new_icon()));
  // Read before the slot returns, thus before the item has its reply: this counts the icon sizes
  // it offers at that moment, and the item must be able to answer while its registration is
  // pending.
  entries_at_registration_ = static_cast<int>(icon_pixmap().size());
}

QVariantMap TestWatcher::item_properties() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      item_, QString::fromLatin1(kItemPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("GetAll"));
  call << QString::fromLatin1(kItemInterface);
  const QDBusReply<QVariantMap> reply = bus_.call(call);
  // A failed call gives an empty map, so a property looked up in it is simply invalid.
  return reply.isValid() ? reply.value() : QVariantMap();
}

std::vector<IconEntry> TestWatcher::icon_pixmap() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      item_, QString::fromLatin1(kItemPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << QString::fromLatin1(kItemInterface) << QStringLiteral("IconPixmap");
  const QDBusReply<QDBusVariant> reply = bus_.call(call);
  std::vector<IconEntry> entries;
  if (!reply.isValid()) return entries;
  // The value is a(iiay): for each size its width, height and bytes.
  const auto in = reply.value().variant().value<QDBusArgument>();
  in.beginArray();
  while (!in.atEnd()) {
    IconEntry entry;
    QByteArray bytes;
    in.beginStructure();
    in >> entry.width >> entry.height >> bytes;
    in.endStructure();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The bytes come as A, R, G, B whatever the host's byte order, so shifts build the word: 80 FF
    // 00 10 becomes 0x80FF0010. One to three bytes left over at the end are ignored.
    for (qsizetype i = 0; i + 3 < bytes.size(); i += 4) {
      entry.argb.push_back(std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 |
                           std::uint32_t{b[i + 2]} << 8 | b[i + 3]);
    }
    entries.push_back(std::move(entry));
  }
  in.endArray();
  return entries;
}

bool TestWatcher::call_item(const QString& method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(item_, QString::fromLatin1(kItemPath),
                                                     QString::fromLatin1(kItemInterface), method);
  call.setArguments(arguments);
  // An error reply or a timeout counts as false.
  return bus_.call(call).type() == QDBusMessage::ReplyMessage;
}

std::vector<MenuEntry> TestWatcher::menu() {
  std::vector<MenuEntry> entries;
  const QVariant path = item_properties().value(QStringLiteral("Menu"));
  menu_path_ = path.value<QDBusObjectPath>().path();
  // Without a Menu property the path is empty, and so is the list returned.
  if (menu_path_.isEmpty()) return entries;
  QDBusMessage call = QDBusMessage::createMethodCall(
      item_, menu_path_, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
  // Asks from the root entry, 0, to any depth, -1, with an empty list of names for all properties.
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = bus_.call(call);
  // A good reply has two arguments, the layout's revision and its root entry; otherwise the last
  // revision stays.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return entries;
  menu_revision_ = reply.arguments()[0].toUInt();
  read_layout(reply.arguments()[1].value<QDBusArgument>(), entries);
  return entries;
}

QDBusMessage TestWatcher::call(const QString& path, const QString& interface, const QString& method,
                               const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(item_, path, interface, method);
  message.setArguments(arguments);
  return bus_.call(message);
}

bool TestWatcher::announce_host(int times) {
  const QDBusMessage signal = QDBusMessage::createSignal(
      QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
      QStringLiteral("StatusNotifierHostRegistered"));
  bool sent = true;
  // send() stands first, so a failure does not keep the remaining signals from going out. With
  // `times` 0 the result is true.
  for (int n = 0; n < times; ++n) sent = bus_.send(signal) && sent;
  return sent;
}

bool TestWatcher::watch_menu() {
  const QVariant path = item_properties().value(QStringLiteral("Menu"));
  menu_path_ = path.value<QDBusObjectPath>().path();
  const QString menu = QStringLiteral("com.canonical.dbusmenu");
  // True only when there is a menu and both subscriptions were accepted.
  return !menu_path_.isEmpty() &&
         bus_.connect(item_, menu_path_, menu, QStringLiteral("LayoutUpdated"), this,
                      SLOT(layout_updated())) &&
         bus_.connect(item_, menu_path_, menu, QStringLiteral("ItemsPropertiesUpdated"), this,
                      SLOT(items_properties_updated(QDBusMessage)));
}

void TestWatcher::items_properties_updated(const QDBusMessage& signal) {
  if (signal.arguments().isEmpty()) return;
  // a(ia{sv}): each entry's id and its changed properties.
  const auto in = signal.arguments()[0].value<QDBusArgument>();
  in.beginArray();
  while (!in.atEnd()) {
    int id = 0;
    QVariantMap properties;
    in.beginStructure();
    in >> id >> properties;
    in.endStructure();
    // Appended in the order received, so an entry that changes twice appears twice.
    updated_properties_.emplace_back(id, properties);
  }
  in.endArray();
}

bool TestWatcher::click_menu(int id) {
  // Needs menu_path_ from an earlier menu() or watch_menu().
  QDBusMessage call = QDBusMessage::createMethodCall(
      item_, menu_path_, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
  // The last argument is a timestamp and must be unsigned, since D-Bus tells u from i; a plain 0
  // would change the call's signature.
  call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
  return bus_.call(call).type() == QDBusMessage::ReplyMessage;
}

}  // namespace fracticon::testing

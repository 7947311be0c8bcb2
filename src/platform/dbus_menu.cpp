#include "platform/dbus_menu.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <utility>
#include <vector>

namespace fracticon::platform {
namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";
constexpr int kRoot = 0;
constexpr int kShowPreview = 1;
constexpr int kQuit = 2;

// One entry of the menu's layout, (ia{sv}av): its id, its properties, its children each in a
// variant.
struct LayoutItem {
  int id = 0;
  QVariantMap properties;
  QList<LayoutItem> children;
};

// An entry's properties alone, (ia{sv}).
struct ItemProperties {
  int id = 0;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const LayoutItem& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const LayoutItem& child : item.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, LayoutItem& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    item.children.append(qdbus_cast<LayoutItem>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ItemProperties& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ItemProperties& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

QVariantMap properties_of(int id, bool preview_shown) {
  switch (id) {
    case kRoot:
      return {{"children-display", QStringLiteral("submenu")}};
    case kShowPreview:
      return {{"label", QStringLiteral("Show preview")},
              {"toggle-type", QStringLiteral("checkmark")},
              {"toggle-state", preview_shown ? 1 : 0}};
    case kQuit:
      return {{"label", QStringLiteral("Quit")}};
    default:
      return {};
  }
}

// Only the named properties, or all of them when none are named.
QVariantMap only(QVariantMap properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  for (auto it = properties.begin(); it != properties.end();) {
    it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
  }
  return properties;
}

LayoutItem layout(int id, int depth, const QStringList& names, bool preview_shown) {
  LayoutItem item{id, only(properties_of(id, preview_shown), names), {}};
  if (id == kRoot && depth != 0) {
    for (int child : {kShowPreview, kQuit}) {
      item.children.append(layout(child, depth - 1, names, preview_shown));
    }
  }
  return item;
}

QVariantMap menu_properties() {
  return {{"Version", 3u},
          {"TextDirection", QStringLiteral("ltr")},
          {"Status", QStringLiteral("normal")},
          {"IconThemePath", QStringList()}};
}

}  // namespace

DBusMenu::DBusMenu(QDBusConnection connection, Actions actions)
    : connection_(std::move(connection)), actions_(std::move(actions)) {
  qDBusRegisterMetaType<LayoutItem>();
  qDBusRegisterMetaType<ItemProperties>();
  qDBusRegisterMetaType<QList<ItemProperties>>();
  connection_.registerVirtualObject(QString::fromLatin1(kPath), this, QDBusConnection::SingleNode);
}

DBusMenu::~DBusMenu() { connection_.unregisterObject(QString::fromLatin1(kPath)); }

void DBusMenu::preview_shown_changed() {
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("LayoutUpdated"));
  signal << ++revision_ << kRoot;
  connection_.send(signal);
}

QString DBusMenu::introspect(const QString&) const {
  return QStringLiteral(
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
      "</interface>");
}

void DBusMenu::clicked(int id, const QString& event, bool preview_shown) {
  if (event != QLatin1StringView("clicked")) return;
  if (id == kShowPreview) actions_.show_preview(!preview_shown);
  if (id == kQuit) actions_.quit();
}

bool DBusMenu::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString member = message.member();
  const QList<QVariant> args = message.arguments();
  const bool shown = actions_.preview_shown();
  QDBusMessage reply;
  if (message.interface() == QLatin1StringView("org.freedesktop.DBus.Properties")) {
    const QVariantMap all = menu_properties();
    if (member == QLatin1StringView("GetAll")) {
      reply = message.createReply(all);
    } else if (member == QLatin1StringView("Get") && args.size() == 2 &&
               all.contains(args[1].toString())) {
      reply = message.createReply(QVariant::fromValue(QDBusVariant(all[args[1].toString()])));
    } else {
      reply = message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property"));
    }
  } else if (message.interface() != QLatin1StringView(kInterface)) {
    return false;
  } else if (member == QLatin1StringView("GetLayout") && args.size() == 3) {
    const int parent = args[0].toInt();
    if (parent < kRoot || parent > kQuit) {
      reply = message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such item"));
    } else {
      reply = message.createReply(
          {revision_, QVariant::fromValue(layout(parent, args[1].toInt(),
                                                 qdbus_cast<QStringList>(args[2]), shown))});
    }
  } else if (member == QLatin1StringView("GetGroupProperties") && args.size() == 2) {
    QList<ItemProperties> items;
    const QStringList names = qdbus_cast<QStringList>(args[1]);
    for (int id : qdbus_cast<QList<int>>(args[0])) {
      if (id >= kRoot && id <= kQuit) items.append({id, only(properties_of(id, shown), names)});
    }
    reply = message.createReply(QVariant::fromValue(items));
  } else if (member == QLatin1StringView("GetProperty") && args.size() == 2) {
    reply = message.createReply(QVariant::fromValue(
        QDBusVariant(properties_of(args[0].toInt(), shown).value(args[1].toString()))));
  } else if (member == QLatin1StringView("Event") && args.size() == 4) {
    connection.send(message.createReply());
    clicked(args[0].toInt(), args[1].toString(), shown);
    return true;
  } else if (member == QLatin1StringView("EventGroup") && args.size() == 1) {
    // a(isvu): id, event, data, timestamp.
    std::vector<std::pair<int, QString>> events;
    const auto group = args[0].value<QDBusArgument>();
    group.beginArray();
    while (!group.atEnd()) {
      int id = 0;
      QString event;
      QDBusVariant data;
      unsigned timestamp = 0;
      group.beginStructure();
      group >> id >> event >> data >> timestamp;
      group.endStructure();
      events.emplace_back(id, event);
    }
    group.endArray();
    connection.send(message.createReply(QVariant::fromValue(QList<int>())));
    for (const auto& [id, event] : events) clicked(id, event, shown);
    return true;
  } else if (member == QLatin1StringView("AboutToShow")) {
    reply = message.createReply(false);
  } else if (member == QLatin1StringView("AboutToShowGroup")) {
    reply =
        message.createReply({QVariant::fromValue(QList<int>()), QVariant::fromValue(QList<int>())});
  } else {
    return false;
  }
  connection.send(reply);
  return true;
}

}  // namespace fracticon::platform

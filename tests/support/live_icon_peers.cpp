#include "support/live_icon_peers.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariantMap>
#include <atomic>
#include <cstring>
#include <utility>

namespace fracticon::testing {
namespace {

constexpr char kPath[] = "/org/fracticon/LiveIcon";
constexpr char kInterface[] = "org.fracticon.LiveIcon1";

QString next_name(const char* what) {
  static std::atomic<int> count{0};
  return QStringLiteral("%1-%2").arg(QLatin1StringView(what)).arg(++count);
}

}  // namespace

LiveIconClient::LiveIconClient(const QString& address)
    : name_(next_name("live-icon-client")), bus_(QDBusConnection::connectToBus(address, name_)) {
  // Any sender: what comes, and from whom, is for the test to judge.
  ok_ = bus_.isConnected() && bus_.connect(QString(), kPath, kInterface, QStringLiteral("Frame"),
                                           this, SLOT(frame(QDBusMessage)));
}

LiveIconClient::~LiveIconClient() { leave(); }

void LiveIconClient::leave() {
  // An empty name marks a client that has already left, so the destructor does nothing after an
  // explicit leave().
  if (name_.isEmpty()) return;
  // The connection closes once no handle to it is left: ours goes first.
  bus_ = QDBusConnection(QStringLiteral("gone"));
  QDBusConnection::disconnectFromBus(name_);
  name_.clear();
}

QDBusMessage LiveIconClient::call(const QString& service, const QString& method,
                                  const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, kPath, kInterface, method);
  message.setArguments(arguments);
  // Blocks without running the event loop, so no frame() runs meanwhile. After 5000 ms it gives up
  // and returns an error message.
  return bus_.call(message, QDBus::Block, 5000);
}

void LiveIconClient::call_async(const QString& service, const QString& method, bool* answered) {
  *answered = false;
  // The watcher is a child of this client, so destroying the client drops an outstanding answer.
  // Until then `answered` must stay valid. An error reply finishes the watcher too and sets it
  // true.
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(QDBusMessage::createMethodCall(service, kPath, kInterface, method)), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, answered] {
    watcher->deleteLater();
    *answered = true;
  });
}

void LiveIconClient::frame(const QDBusMessage& signal) {
  // Counted before the check of the arguments: a signal without exactly three raises frames() but
  // leaves the last picture as it was.
  ++frames_;
  const QVariantList arguments = signal.arguments();
  if (arguments.size() != 3) return;
  width = static_cast<int>(arguments[0].toUInt());
  height = static_cast<int>(arguments[1].toUInt());
  const QByteArray bytes = arguments[2].toByteArray();
  pixels.assign(bytes.begin(), bytes.end());
}

StandInShell::StandInShell(const QString& address, QString version, std::optional<double> state,
                           bool answer_extension)
    : name_(next_name("stand-in-shell")),
      bus_(QDBusConnection::connectToBus(address, name_)),
      version_(std::move(version)),
      state_(state),
      answer_extension_(answer_extension) {
  // The order matters: interface() needs a live connection, and the object is there before the
  // name that leads callers to it.
  ok_ = bus_.isConnected() &&
        bus_.registerVirtualObject(QStringLiteral("/org/gnome/Shell"), this) &&
        bus_.interface()->registerService(QStringLiteral("org.gnome.Shell")).value() ==
            QDBusConnectionInterface::ServiceRegistered;
}

StandInShell::~StandInShell() { QDBusConnection::disconnectFromBus(name_); }

QString StandInShell::introspect(const QString&) const { return {}; }

bool StandInShell::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const QVariantList in = message.arguments();
  if (message.interface() == QLatin1StringView("org.freedesktop.DBus.Properties") &&
      message.member() == QLatin1StringView("Get") && in.size() == 2 &&
      in[0].toString() == QLatin1StringView("org.gnome.Shell") &&
      in[1].toString() == QLatin1StringView("ShellVersion")) {
    ++version_reads_;
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
    return true;
  }
  if (message.interface() == QLatin1StringView("org.gnome.Shell.Extensions") &&
      message.member() == QLatin1StringView("GetExtensionInfo") && in.size() == 1) {
    ++extension_asks_;
    // Returning true tells Qt the message is dealt with, so Qt sends no error of its own and the
    // caller waits until its own timeout.
    if (!answer_extension_) return true;  // never answered
    QVariantMap info;
    if (state_) {
      info.insert(QStringLiteral("uuid"), in[0].toString());
      info.insert(QStringLiteral("name"), QStringLiteral("fracticon live icon"));
      info.insert(QStringLiteral("state"), *state_);
    }
    connection.send(message.createReply(QVariant::fromValue(info)));
    return true;
  }
  connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such")));
  return true;
}

}  // namespace fracticon::testing

// A stand-in tray host for measurements: owns org.kde.StatusNotifierWatcher on the session bus
// and reads IconPixmap after every NewIcon, as a host that repaints every frame does.
//   fracticon_tray_host SECONDS   prints "new_icons N pixmaps_read M" when the time is up
//   fracticon_tray_host --host SECONDS   only owns org.kde.StatusNotifierHost-PID, as a host
//                                        whose watcher is another process does
//   fracticon_tray_host --greedy ITEM N SECONDS   keeps N reads of ITEM's IconPixmap in flight,
//                                        each answer or refusal sending the next; prints
//                                        "answers A refused R" when the time is up
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/process/utf8_character_type.h"
#include "support/sni_watcher.h"

namespace {

// A reader that wants the icon more often than it changes.
int read_greedily(const char* item, int in_flight, double seconds) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 1;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(item), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.kde.StatusNotifierItem") << QString("IconPixmap");
  QObject context;
  int answers = 0, refused = 0;
  bool reading = true;
  std::function<void()> read = [&] {
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get), &context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &context, [&, pending] {
      pending->deleteLater();
      ++(pending->isError() ? refused : answers);
      if (reading) read();
    });
  };
  for (int n = 0; n < in_flight; ++n) read();
  fracticon::testing::spin_until([] { return false; },
                                 std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  reading = false;
  std::printf("answers %d refused %d\n", answers, refused);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fracticon::platform::make_character_type_utf8();
  QCoreApplication qt(argc, argv);
  if (argc > 4 && std::strcmp(argv[1], "--greedy") == 0) {
    return read_greedily(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  }
  const bool host_only = argc > 1 && std::strcmp(argv[1], "--host") == 0;
  const int seconds_at = host_only ? 2 : 1;
  const double seconds = argc > seconds_at ? std::atof(argv[seconds_at]) : 10.0;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) {
    std::fputs("fracticon_tray_host: DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  if (host_only) {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(address), QStringLiteral("host"));
    if (!bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid()))) {
      std::fputs("fracticon_tray_host: cannot own org.kde.StatusNotifierHost-PID\n", stderr);
      return 1;
    }
    fracticon::testing::spin_until([] { return false; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now()));
    return 0;
  }
  fracticon::testing::TestWatcher watcher(QString::fromLocal8Bit(address));
  if (!watcher.ok()) {
    std::fputs("fracticon_tray_host: cannot own org.kde.StatusNotifierWatcher\n", stderr);
    return 1;
  }
  int seen = 0, read = 0;
  while (std::chrono::steady_clock::now() < end) {
    fracticon::testing::spin_until([&] { return watcher.new_icons() > seen; },
                                   std::chrono::milliseconds(100));
    if (watcher.new_icons() > seen) {
      seen = watcher.new_icons();
      if (!watcher.icon_pixmap().empty()) ++read;
    }
  }
  std::printf("new_icons %d pixmaps_read %d\n", watcher.new_icons(), read);
  return 0;
}

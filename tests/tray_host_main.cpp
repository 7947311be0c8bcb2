// A stand-in tray host for measurements: owns org.kde.StatusNotifierWatcher on the session bus
// and reads IconPixmap after every NewIcon, as a host that repaints every frame does.
//   fracticon_tray_host SECONDS   prints "new_icons N pixmaps_read M" when the time is up
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/sni_watcher.h"

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) {
    std::fputs("fracticon_tray_host: DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
    return 1;
  }
  fracticon::testing::TestWatcher watcher(QString::fromLocal8Bit(address));
  if (!watcher.ok()) {
    std::fputs("fracticon_tray_host: cannot own org.kde.StatusNotifierWatcher\n", stderr);
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(seconds * 1000));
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

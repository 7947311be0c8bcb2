// Memory soak of the live desktop way out: composes and installs frames as fast as the machine
// allows, on whatever display DISPLAY names, and prints the resident set size after the first
// 1,000 frames and after all of them. The clock moves 50 ms per frame, as it does live.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_clock.h"
#include "platform/app/qt_icon_platform.h"
#include "platform/desktop/desktop_icon.h"
#include "renderer/composer.h"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  if (frames < 1000) {
    std::fprintf(stderr, "usage: fracticon_soak [FRAMES >= 1000]\n");
    return 2;
  }
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  fracticon::platform::DesktopIcon desktop;
  fracticon::platform::QtIconPlatform icon_platform;
  icon_platform.add_sink(desktop);
  long after_first_thousand = 0;
  for (long frame = 0; frame < frames; ++frame) {
    fracticon::bench::set_tick(static_cast<std::int32_t>(55200 + 50 * frame));
    MessWithIcon(icon_platform);
    QCoreApplication::processEvents();
    if (frame + 1 == 1000) after_first_thousand = resident_kib();
  }
  const long after_all = resident_kib();
  std::printf("rss_kib_after_1000 %ld\nrss_kib_after_%ld %ld\ngrowth_kib %ld\n",
              after_first_thousand, frames, after_all, after_all - after_first_thousand);
  return 0;
}

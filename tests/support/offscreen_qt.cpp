#include "support/offscreen_qt.h"

#include <QGuiApplication>
#include <cstdlib>

#include "platform/shared/utf8_character_type.h"

namespace fracticon::testing {

void start_offscreen_qt() {
  if (QCoreApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::make_character_type_utf8();
  static int argc = 1;
  static char name[] = "fracticon-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace fracticon::testing

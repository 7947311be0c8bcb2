/*
 * Sets the platform before constructing the application, which reads it then; argc and argv are
 * static because Qt keeps references to them.
 */
#include "support/offscreen_qt.h"

#include <QGuiApplication>
#include <cstdlib>

namespace fracticon::testing {

void start_offscreen_qt() {
  if (QCoreApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "fracticon-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace fracticon::testing

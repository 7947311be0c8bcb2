#include "support/offscreen_qt.h"

#include <QGuiApplication>
#include <cstdlib>

#include "platform/process/utf8_character_type.h"
#include "support/scratch_folder.h"

namespace fracticon::testing {

void start_offscreen_qt() {
  if (QCoreApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::make_character_type_utf8();
  // Qt 6.4 makes /tmp/runtime-root where no runtime folder is named: the tests' own is, removed
  // when the program ends.
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    static const ScratchFolder runtime("fracticon-qt-runtime");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  static int argc = 1;
  static char name[] = "fracticon-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace fracticon::testing

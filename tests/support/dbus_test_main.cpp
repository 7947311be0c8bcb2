// The main of the test programs whose watchers speak D-Bus through Qt: QtDBus needs an application
// object, and no display.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/process/utf8_character_type.h"

int main(int argc, char** argv) {
  fracticon::platform::make_character_type_utf8();
  QCoreApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

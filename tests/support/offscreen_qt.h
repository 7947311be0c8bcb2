// A Qt application on the offscreen platform, for tests that need Qt's images and fonts but no
// display.
#pragma once

namespace fracticon::testing {

// Creates the process's one QGuiApplication on the first call; later calls do nothing. It lives
// until the process ends.
void start_offscreen_qt();

}  // namespace fracticon::testing

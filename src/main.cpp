// fracticon: a demo whose only output is its own animated application icon.
//
// The entry, the application controller that turns each firing of the 20 Hz frame timer into one
// frame, and the animation clock every time-dependent quantity is computed from.

#include <cstdint>
#include <optional>

#include "platform/app/application.h"
#include "renderer/composer.h"
#include "renderer/tick_clock.h"

namespace {
std::optional<fracticon::TickClock> animation_clock;
}  // namespace

// Milliseconds since the clock's first reading, plus 55200.
std::int32_t gettick() { return animation_clock->read(); }

namespace {

class AppController {
 public:
  explicit AppController(fracticon::platform::Application& app) : app_(app) {}

  // Once the event loop is up: one frame every 0.05 s from now on (or at the rate the user chose).
  void applicationDidFinishLaunching() {
    const double interval = app_.user_frame_interval().value_or(0.05);
    app_.schedule_repeating_timer(interval, [this] { handleTimer(); });
  }

  void handleTimer() { MessWithIcon(app_.icon_platform()); }

 private:
  fracticon::platform::Application& app_;
};

}  // namespace

int main(int argc, char** argv) {
  auto start = fracticon::platform::Application::start(argc, argv);
  if (!start.application) return start.exit_status;
  fracticon::platform::Application& app = *start.application;
  animation_clock.emplace(app.animation_clock());
  AppController controller(app);
  return app.run([&controller] { controller.applicationDidFinishLaunching(); });
}

// What a click on the tray icon does to the X11 preview under a real window manager (openbox), in
// this process: a minimised or covered preview comes to the front, one in front is hidden, and
// "on screen" (the menu's check mark) follows minimising and restoring.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/x11_preview_window.h"
#include "platform/process/utf8_character_type.h"
#include "renderer/pixels.h"
#include "support/subprocess.h"
#include "support/x_server.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;

// Serves Qt's events until `done`, for at most `timeout`.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Whether the window manager has taken `window` in: it has a WM_STATE.
bool managed(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t wm_state = intern(connection, "WM_STATE");
  xcb_get_property_reply_t* state = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, wm_state, wm_state, 0, 2), nullptr);
  const bool has = state != nullptr && xcb_get_property_value_length(state) >= 4;
  std::free(state);
  return has;
}

xcb_window_t map_window(xcb_connection_t* connection, xcb_screen_t* screen) {
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t white = screen->white_pixel;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 800, 600, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  return window;
}

TEST(X11PreviewClick, BringsAMinimisedOrCoveredPreviewForwardAndHidesOneInFront) {
  testing::XServer server("800x600x24");
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  const std::vector<std::string> env{"DISPLAY=" + server.display(),
                                     "XDG_RUNTIME_DIR=" + server.runtime_dir(),
                                     "HOME=" + server.runtime_dir()};
  testing::Subprocess window_manager({"openbox"}, env);
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("XDG_RUNTIME_DIR", server.runtime_dir().c_str(), 1);
  ::setenv("QT_NO_XDG_DESKTOP_PORTAL", "1", 1);
  int argc = 1;
  char name[] = "x11_preview_click_tests";
  char* argv[] = {name, nullptr};
  platform::make_character_type_utf8();
  QGuiApplication app(argc, argv);

  // Another client: the one that covers the preview.
  int screen_number = 0;
  xcb_connection_t* other = xcb_connect(server.display().c_str(), &screen_number);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  // The window manager serves map requests once it has taken a first window in. One that comes
  // while it starts is dropped, so a window is offered again each second until one is taken (a
  // fresh system builds its font cache first, which can take a while).
  {
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!started && std::chrono::steady_clock::now() < deadline) {
      const xcb_window_t probe = map_window(other, screen);
      started = serve_until([&] { return managed(other, probe); }, 1s);
      xcb_destroy_window(other, probe);
      xcb_flush(other);
    }
    ASSERT_TRUE(started) << "openbox did not start";
  }

  const auto preview = platform::X11PreviewWindow::on_qt_connection();
  ASSERT_NE(preview, nullptr);
  int changes = 0;
  preview->shown_changed = [&] { ++changes; };
  QImage frame(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
  frame.fill(Qt::transparent);
  preview->set_frame(frame);

  // Hidden: a click shows it, in front.
  preview->bring_forward_or_hide();
  ASSERT_TRUE(serve_until([&] { return preview->in_front(); })) << "a click did not show it";
  EXPECT_TRUE(preview->on_screen());

  // Minimised: off screen, though still shown (on the taskbar); a click restores it in front.
  changes = 0;
  ASSERT_EQ(testing::run_and_read("DISPLAY=" + server.display() + " xdotool windowminimize " +
                                  std::to_string(preview->id()) + " 2>&1"),
            "");
  ASSERT_TRUE(serve_until([&] { return !preview->on_screen(); })) << "never minimised";
  EXPECT_TRUE(preview->shown());
  EXPECT_FALSE(preview->in_front());
  EXPECT_GE(changes, 1) << "the check mark was not told the preview left the screen";
  preview->bring_forward_or_hide();
  EXPECT_TRUE(serve_until([&] { return preview->on_screen() && preview->in_front(); }))
      << "a click on a minimised preview did not bring it back";
  EXPECT_TRUE(preview->shown());

  // Covered by another window, which the window manager makes active: still on screen, not in
  // front; a click raises it rather than hiding it.
  map_window(other, screen);
  ASSERT_TRUE(serve_until([&] { return !preview->in_front(); })) << "the cover never went on top";
  EXPECT_TRUE(preview->on_screen());
  preview->bring_forward_or_hide();
  EXPECT_TRUE(serve_until([&] { return preview->in_front(); }))
      << "a click on a covered preview did not bring it forward";
  EXPECT_TRUE(preview->shown());

  // In front: a click hides it.
  preview->bring_forward_or_hide();
  EXPECT_FALSE(preview->shown());
  EXPECT_TRUE(serve_until([&] { return !preview->on_screen(); }));

  xcb_disconnect(other);
}

}  // namespace
}  // namespace fracticon

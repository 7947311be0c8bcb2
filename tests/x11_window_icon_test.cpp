// The window icon written straight onto a private X server (Xvfb), in this process, beside another
// client that changes the window's properties as a window manager does.
#include "platform/desktop/x11_window_icon.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/shared/utf8_character_type.h"
#include "support/x_server.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  xcb_intern_atom_reply_t* const reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Counts the PropertyNotify events of one property of one window that reach Qt's connection.
class PropertyNotifyCount : public QAbstractNativeEventFilter {
 public:
  PropertyNotifyCount(xcb_window_t window, xcb_atom_t atom) : window_(window), atom_(atom) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window == window_ && notify->atom == atom_) ++count;
    return false;
  }
  int count = 0;

 private:
  xcb_window_t window_;
  xcb_atom_t atom_;
};

// Qt learns of the window manager's changes (WM_STATE, _NET_WM_STATE, _NET_FRAME_EXTENTS) from
// PropertyNotify events. Replacing the icon must not make it miss any: here another client changes
// a property of the window a thousand times while the icon is replaced over and over, and Qt's
// connection must see every change.
TEST(X11WindowIcon, QtSeesEveryPropertyChangeOtherClientsMakeWhileTheIconIsReplaced) {
  testing::XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("XDG_RUNTIME_DIR", server.runtime_dir().c_str(), 1);
  int argc = 1;
  char name[] = "x11_window_icon_tests";
  char* argv[] = {name, nullptr};
  platform::make_character_type_utf8();
  QGuiApplication app(argc, argv);
  QWindow window;
  window.create();
  platform::X11WindowIcon icon(window);
  ASSERT_TRUE(icon.available());
  const auto id = static_cast<xcb_window_t>(window.winId());

  xcb_connection_t* const other = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_atom_t atom = intern(other, "FRACTICON_TEST_STATE");
  PropertyNotifyCount seen(id, atom);
  app.installNativeEventFilter(&seen);

  constexpr int kChanges = 1000;
  std::atomic<bool> done = false;
  std::thread window_manager([&] {
    for (std::uint32_t n = 0; n < kChanges; ++n) {
      xcb_change_property(other, XCB_PROP_MODE_REPLACE, id, atom, XCB_ATOM_CARDINAL, 32, 1, &n);
      xcb_flush(other);
      if (n % 16 == 0) std::this_thread::sleep_for(100us);
    }
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    done = true;
  });
  int frame = 0;
  while (!done) {
    std::fill_n(icon.pixels(), 128 * 128, 0xFF000000u | static_cast<std::uint32_t>(frame++));
    icon.set();
    QCoreApplication::processEvents();
  }
  window_manager.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.count < kChanges && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(seen.count, kChanges) << "over " << frame << " icon changes";
  app.removeNativeEventFilter(&seen);
  xcb_disconnect(other);
}

}  // namespace
}  // namespace fracticon

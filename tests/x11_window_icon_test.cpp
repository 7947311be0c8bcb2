// The window icon written straight onto a private X server (Xvfb), in this process, beside another
// client that changes the window's properties as a window manager does.
#include "platform/desktop/x11_window_icon.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop/desktop_icon.h"
#include "platform/desktop/x11_preview_window.h"
#include "platform/pixels/icon_scaling.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/process/utf8_character_type.h"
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

// One picture of a _NET_WM_ICON property as a reader takes it apart.
struct IconPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// The window's _NET_WM_ICON as its readers see it: one picture after another, each width, height
// and pixels; an empty list when the property is missing, of another type, or its last picture
// is cut short (then `complete` is false).
std::vector<IconPicture> read_icon(xcb_connection_t* connection, xcb_window_t window,
                                   xcb_atom_t icon, bool* complete) {
  xcb_get_property_reply_t* const reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, icon, XCB_ATOM_CARDINAL, 0, 1 << 20),
      nullptr);
  std::vector<IconPicture> pictures;
  *complete = false;
  if (reply != nullptr && reply->format == 32 && reply->bytes_after == 0) {
    const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const std::size_t count = xcb_get_property_value_length(reply) / 4;
    std::size_t at = 0;
    *complete = true;
    while (at < count) {
      if (count - at < 2 || (count - at - 2) / std::max(1u, words[at]) < words[at + 1]) {
        *complete = false;
        break;
      }
      IconPicture picture{words[at], words[at + 1], {}};
      const std::size_t size = std::size_t{picture.width} * picture.height;
      picture.pixels.assign(words + at + 2, words + at + 2 + size);
      pictures.push_back(std::move(picture));
      at += 2 + size;
    }
  }
  std::free(reply);
  return pictures;
}

std::vector<std::uint8_t> noise_frame(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(kIconBytes);
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// What each picture of the property should hold for `frame`: the frame itself at 128, then each
// smaller side, scaled by the area mean.
void expect_pictures(const std::vector<IconPicture>& pictures,
                     const std::vector<std::uint8_t>& frame, std::span<const int> smaller) {
  ASSERT_EQ(pictures.size(), 1 + smaller.size());
  std::vector<std::uint32_t> want(kIconSide * kIconSide);
  platform::to_straight_argb(frame.data(), want.data(), kIconSide * kIconSide);
  EXPECT_EQ(pictures[0].width, 128u);
  EXPECT_EQ(pictures[0].height, 128u);
  EXPECT_TRUE(pictures[0].pixels == want) << "the 128 px picture is not the frame";
  for (std::size_t i = 0; i < smaller.size(); ++i) {
    const int side = smaller[i];
    SCOPED_TRACE(side);
    EXPECT_EQ(pictures[1 + i].width, static_cast<std::uint32_t>(side));
    EXPECT_EQ(pictures[1 + i].height, static_cast<std::uint32_t>(side));
    want.assign(static_cast<std::size_t>(side) * side, 0);
    platform::downscale_to_straight_argb(frame.data(), kIconSide, want.data(), side);
    EXPECT_TRUE(pictures[1 + i].pixels == want) << "not the frame downscaled";
  }
}

// Counts, on Qt's connection, the PropertyNotify events of one window until a ClientMessage of a
// given type arrives for it, which marks the end of what the test looks at.
class PropertyNotifyCount : public QAbstractNativeEventFilter {
 public:
  PropertyNotifyCount(xcb_window_t window, xcb_atom_t end) : window_(window), end_(end) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
        static_cast<const xcb_property_notify_event_t*>(message)->window == window_) {
      ++count;
    }
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
        static_cast<const xcb_client_message_event_t*>(message)->type == end_) {
      ended = true;
    }
    return false;
  }
  int count = 0;
  bool ended = false;

 private:
  xcb_window_t window_;
  xcb_atom_t end_;
};

// Window managers and taskbars learn of a window's changes from PropertyNotify events: replacing
// the icon must make none of them miss another client's changes, nor hold the server for it. Here
// another client changes a property of the window a thousand times while the icon is replaced over
// and over; a third, which follows the window's properties as a taskbar does, sees every change of
// both. The window's own connection (Qt's) selects no PropertyChange on it, so it gets none of
// those events: nothing in this process wakes for an icon change.
// Qt on the private X server `server`, as fracticon runs it.
void run_qt_on(const testing::XServer& server) {
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("XDG_RUNTIME_DIR", server.runtime_dir().c_str(), 1);
  ::setenv("QT_NO_XDG_DESKTOP_PORTAL", "1", 1);  // as fracticon runs Qt: no portal to ask
  platform::make_character_type_utf8();
}

// Qt keeps a reference to the argument count for as long as the application lives.
int qt_argc = 1;
char qt_name[] = "x11_window_icon_tests";
char* qt_argv[] = {qt_name, nullptr};

TEST(X11WindowIcon, FollowersSeeEveryChangeAndTheWindowsOwnConnectionWakesForNone) {
  testing::XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  run_qt_on(server);
  QGuiApplication app(qt_argc, qt_argv);
  const auto window = platform::X11PreviewWindow::on_qt_connection();
  ASSERT_NE(window, nullptr);
  window->show(true);
  const xcb_window_t id = window->id();
  ASSERT_NE(id, 0u);
  xcb_connection_t* const qt =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();

  xcb_connection_t* const other = xcb_connect(server.display().c_str(), nullptr);
  xcb_connection_t* const follower = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  ASSERT_EQ(xcb_connection_has_error(follower), 0);
  const xcb_atom_t state = intern(other, "FRACTICON_TEST_STATE");
  const xcb_atom_t icon = intern(other, "_NET_WM_ICON");
  const xcb_atom_t end = intern(other, "FRACTICON_TEST_END");
  const std::uint32_t follow = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(follower, id, XCB_CW_EVENT_MASK, &follow);
  std::free(xcb_get_input_focus_reply(follower, xcb_get_input_focus(follower), nullptr));
  PropertyNotifyCount seen_by_qt(id, end);
  app.installNativeEventFilter(&seen_by_qt);

  constexpr int kChanges = 1000;
  std::atomic<bool> done = false;
  std::thread window_manager([&] {
    for (std::uint32_t n = 0; n < kChanges; ++n) {
      xcb_change_property(other, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_CARDINAL, 32, 1, &n);
      xcb_flush(other);
      if (n % 16 == 0) std::this_thread::sleep_for(100us);
    }
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    done = true;
  });
  QImage frame(128, 128, QImage::Format_RGBA8888_Premultiplied);
  int frames = 0;
  while (!done) {
    frame.fill(QColor::fromRgb(frames % 256, 0, 255 - frames % 256));
    window->set_frame(frame);
    ++frames;
    QCoreApplication::processEvents();
  }
  window_manager.join();

  // Every change reached the server before the follower's round trip, and so its events came
  // before the reply.
  std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
  std::free(xcb_get_input_focus_reply(follower, xcb_get_input_focus(follower), nullptr));
  int state_changes = 0, icon_changes = 0;
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(follower)) {
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      state_changes += notify->atom == state ? 1 : 0;
      icon_changes += notify->atom == icon ? 1 : 0;
    }
    std::free(event);
  }
  EXPECT_EQ(state_changes, kChanges) << "over " << frames << " icon changes";
  EXPECT_EQ(icon_changes, frames);

  // What Qt's connection got meanwhile comes before a message sent to the window now.
  xcb_client_message_event_t mark{};
  mark.response_type = XCB_CLIENT_MESSAGE;
  mark.format = 32;
  mark.window = id;
  mark.type = end;
  xcb_send_event(other, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
  xcb_flush(other);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen_by_qt.ended && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(seen_by_qt.ended);
  EXPECT_EQ(seen_by_qt.count, 0) << "the window's own connection woke for property changes";
  app.removeNativeEventFilter(&seen_by_qt);
  xcb_disconnect(follower);
  xcb_disconnect(other);
}

// The first pixel of the window's icon, read on Qt's own connection (after all it sent); nothing
// while the window has no icon.
std::optional<std::uint32_t> first_icon_pixel(xcb_window_t window) {
  xcb_connection_t* const qt =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_get_property_reply_t* const reply = xcb_get_property_reply(
      qt, xcb_get_property(qt, 0, window, intern(qt, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 3),
      nullptr);
  std::optional<std::uint32_t> pixel;
  if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) == 12) {
    pixel = static_cast<const std::uint32_t*>(xcb_get_property_value(reply))[2];
  }
  std::free(reply);
  return pixel;
}

// Where the icon is replaced at every 5th frame only, counted from the first, the window still
// gets the latest frame as its icon when it is shown, whether or not that frame's turn had come;
// and a frame out of turn leaves the icon as it was.
TEST(X11WindowIcon, EveryNthFrameFromTheFirstAndTheLatestWhenTheWindowIsShown) {
  testing::XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  run_qt_on(server);
  QGuiApplication app(qt_argc, qt_argv);
  platform::DesktopIcon desktop({.window_at_start = false, .icon_every = 5});
  auto* const window = dynamic_cast<platform::X11PreviewWindow*>(&desktop.window());
  ASSERT_NE(window, nullptr);
  // Frame n is opaque, its blue n: its icon's pixels are 0xFF0000nn.
  int frames = 0;
  const auto next_frame = [&] {
    QImage frame(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
    frame.fill(QColor::fromRgb(0, 0, frames++));
    desktop.show_frame(frame);
  };
  const auto icon_of_frame = [](int n) { return std::optional<std::uint32_t>(0xFF000000u | n); };

  next_frame();  // 0: the icon's turn, but the window is hidden
  next_frame();  // 1
  window->show(true);
  ASSERT_NE(window->id(), 0u);
  EXPECT_EQ(first_icon_pixel(window->id()), icon_of_frame(1)) << "shown with the latest frame";
  for (int n = 2; n < 5; ++n) {
    next_frame();
    EXPECT_EQ(first_icon_pixel(window->id()), icon_of_frame(1)) << "frame " << n;
  }
  next_frame();  // 5: the icon's turn
  EXPECT_EQ(first_icon_pixel(window->id()), icon_of_frame(5));
  next_frame();  // 6
  window->show(false);
  next_frame();  // 7
  window->show(true);
  EXPECT_EQ(first_icon_pixel(window->id()), icon_of_frame(7)) << "shown again with the latest";
  next_frame();  // 8
  next_frame();  // 9
  EXPECT_EQ(first_icon_pixel(window->id()), icon_of_frame(7));
  next_frame();  // 10
  EXPECT_EQ(first_icon_pixel(window->id()), icon_of_frame(10));
}

// With the sizes hosts draw beside 128 the icon is still one property written by one request a
// frame: a follower sees one change per frame, the sequence numbers around set() differ by the one
// request, and the property holds every picture, each the frame downscaled, none left from the
// frame before.
TEST(X11WindowIcon, SmallerSidesGoInTheSamePropertyByOneRequest) {
  testing::XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  xcb_connection_t* const own = xcb_connect(server.display().c_str(), nullptr);
  xcb_connection_t* const follower = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(own), 0);
  ASSERT_EQ(xcb_connection_has_error(follower), 0);
  const xcb_screen_t* const screen = xcb_setup_roots_iterator(xcb_get_setup(own)).data;
  const xcb_window_t window = xcb_generate_id(own);
  xcb_create_window(own, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
  const xcb_atom_t icon = intern(follower, "_NET_WM_ICON");
  const std::uint32_t follow = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(follower, window, XCB_CW_EVENT_MASK, &follow);
  std::free(xcb_get_input_focus_reply(follower, xcb_get_input_focus(follower), nullptr));

  const struct {
    std::vector<int> smaller;
  } cases[] = {{{64, 48, 32, 24, 16}}, {{}}, {{16}}, {{127, 1}}};
  for (const auto& [smaller] : cases) {
    SCOPED_TRACE(::testing::Message() << smaller.size() << " smaller sides");
    platform::X11WindowIcon writer(own, window, icon, smaller);
    for (std::uint32_t seed : {1u, 2u}) {
      const std::vector<std::uint8_t> frame = noise_frame(seed);
      platform::to_straight_argb(frame.data(), writer.pixels(), kIconSide * kIconSide);
      writer.fill_smaller(frame.data());
      const unsigned before = xcb_get_input_focus(own).sequence;
      writer.set();
      const xcb_get_input_focus_cookie_t after = xcb_get_input_focus(own);
      EXPECT_EQ(after.sequence - before, 2u) << "set() sent more or less than one request";
      std::free(xcb_get_input_focus_reply(own, after, nullptr));
      // The change reached the server before this round trip, and its event before the reply.
      std::free(xcb_get_input_focus_reply(follower, xcb_get_input_focus(follower), nullptr));
      int changes = 0;
      while (xcb_generic_event_t* event = xcb_poll_for_queued_event(follower)) {
        changes += (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                   reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == icon;
        std::free(event);
      }
      EXPECT_EQ(changes, 1);
      bool complete = false;
      const std::vector<IconPicture> pictures = read_icon(follower, window, icon, &complete);
      EXPECT_TRUE(complete) << "a picture cut short";
      expect_pictures(pictures, frame, smaller);
    }
  }
  EXPECT_EQ(xcb_connection_has_error(own), 0);
  xcb_disconnect(follower);
  xcb_disconnect(own);
}

// The preview window writes the sides this build offers (X11WindowIcon::built_sides()), each the
// frame it was given, downscaled.
TEST(X11WindowIcon, ThePreviewWritesTheSidesOfTheBuild) {
  testing::XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("XDG_RUNTIME_DIR", server.runtime_dir().c_str(), 1);
  ::setenv("QT_NO_XDG_DESKTOP_PORTAL", "1", 1);
  int argc = 1;
  char name[] = "x11_window_icon_tests";
  char* argv[] = {name, nullptr};
  platform::make_character_type_utf8();
  QGuiApplication app(argc, argv);
  const auto window = platform::X11PreviewWindow::on_qt_connection();
  ASSERT_NE(window, nullptr);
  window->show(true);
  const std::vector<std::uint8_t> frame = noise_frame(3);
  QImage image(128, 128, QImage::Format_RGBA8888_Premultiplied);
  std::memcpy(image.bits(), frame.data(), frame.size());
  window->set_frame(image);
  xcb_connection_t* const reader = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(reader), 0);
  // Qt's connection flushed the change with set_frame; a round trip on it puts it on the server
  // before the reader asks.
  xcb_connection_t* const qt =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
  bool complete = false;
  const std::vector<IconPicture> pictures =
      read_icon(reader, window->id(), intern(reader, "_NET_WM_ICON"), &complete);
  EXPECT_TRUE(complete);
  expect_pictures(pictures, frame, platform::X11WindowIcon::built_sides());
  xcb_disconnect(reader);
}

}  // namespace
}  // namespace fracticon

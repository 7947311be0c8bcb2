// fracticon on a private X server in the environment a desktop session gives it: how often the
// window icon changes against how often the preview is drawn, as another client sees both.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.h"
#include "support/x_server.h"
#include "support/x_window.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
using testing::Subprocess;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply{
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
          nullptr),
      &std::free};
  return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Follows `window` from a connection of its own: the preview's draws between the first change of
// the window icon after the window is on screen and the `icons`-th change after that. Each draw is
// one damage of the window (the server reports each rectangle a request draws, the last of a
// request's without "more to come"); each icon change one PropertyNotify of _NET_WM_ICON. A frame
// is drawn before its icon is written, so the span holds the draws of the frames after the first
// icon's up to the last icon's own. Gives up (nothing, or fewer) when nothing comes for 10 s.
std::optional<int> draws_between_icons(const std::string& display, xcb_window_t window, int icons) {
  xcb_connection_t* const connection = xcb_connect(display.c_str(), nullptr);
  const auto given_up = [connection] {
    xcb_disconnect(connection);
    return std::nullopt;
  };
  if (xcb_connection_has_error(connection) != 0) return given_up();
  const xcb_query_extension_reply_t* const damage =
      xcb_get_extension_data(connection, &xcb_damage_id);
  if (damage == nullptr || damage->present == 0) return given_up();
  // The extension must be told the version the client speaks before it is used.
  std::free(xcb_damage_query_version_reply(
      connection,
      xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
      nullptr));
  const xcb_atom_t icon = intern(connection, "_NET_WM_ICON");
  const std::uint32_t follow = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &follow);
  xcb_damage_create(connection, xcb_generate_id(connection), window,
                    XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  // Asked after the events are selected: a window mapped since then says so by a MapNotify.
  const Reply<xcb_get_window_attributes_reply_t> attributes{
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                      nullptr),
      &std::free};
  if (attributes == nullptr) return given_up();
  bool mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;

  const int damage_notify = damage->first_event + XCB_DAMAGE_NOTIFY;
  int icons_seen = -1;  // counted from the first change after the window is on screen
  int draws = 0;
  pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
  while (icons_seen < icons) {
    xcb_generic_event_t* const event = xcb_poll_for_event(connection);
    if (event == nullptr) {
      if (xcb_connection_has_error(connection) != 0 || ::poll(&readable, 1, 10000) <= 0) {
        return given_up();
      }
      continue;
    }
    const int type = event->response_type & 0x7F;
    if (type == XCB_MAP_NOTIFY) {
      mapped = true;
    } else if (type == damage_notify) {
      const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
      if (icons_seen >= 0 && (notify->level & 0x80) == 0) ++draws;
    } else if (type == XCB_PROPERTY_NOTIFY && mapped &&
               reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == icon) {
      ++icons_seen;
    }
    std::free(event);
  }
  xcb_disconnect(connection);
  return draws;
}

// A KDE Plasma 5 session's task manager fades each new icon in: there the icon changes at every
// 5th frame (4 a second at the default rate), while the preview takes every frame. A rate the user
// gives is the icon's too, and other desktops (here Plasma 6, and none named) get every frame.
// Only counts are compared: the preview's draws against the icon's changes over the same frames.
TEST(WindowIconPace, ChangesAtEveryFifthFrameInPlasma5AndAtEveryFrameElsewhere) {
  testing::XServer server("640x480x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const struct {
    const char* name;
    std::vector<std::string> session;
    std::vector<std::string> options;
    int icon_every;
  } cases[] = {
      {"Plasma 5", {"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5"}, {}, 5},
      {"Plasma 5 with --fps",
       {"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5"},
       {"--fps", "20"},
       1},
      {"Plasma 6", {"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=6"}, {}, 1},
      {"no desktop named", {"XDG_CURRENT_DESKTOP=", "KDE_SESSION_VERSION="}, {}, 1},
  };
  constexpr int kIcons = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{FRACTICON_BINARY, "--no-tray"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env{"DISPLAY=" + server.display(),
                                 "XDG_RUNTIME_DIR=" + server.runtime_dir(), "QT_QPA_PLATFORM="};
    env.insert(env.end(), c.session.begin(), c.session.end());
    Subprocess app(argv, env, "/dev/null");
    const unsigned long window = testing::wait_for_icon_window(server.display(), app.pid());
    ASSERT_NE(window, 0u) << "no window with an icon";
    const auto draws =
        draws_between_icons(server.display(), static_cast<xcb_window_t>(window), kIcons);
    ASSERT_TRUE(draws) << "the icon stopped changing";
    // One draw more where the window's first exposure is answered within the span.
    EXPECT_NEAR(*draws, kIcons * c.icon_every, 1) << "over " << kIcons << " icon changes";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for(10s), std::optional<int>(0));
  }
}

}  // namespace
}  // namespace fracticon

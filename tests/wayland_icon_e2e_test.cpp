// fracticon on Wayland without X11. On a compositor that takes toplevel icons (KWin's virtual
// backend) the live frame is its window's icon, as KWin's task manager reads it back, and every
// frame goes to the compositor the way the protocol asks (read from the protocol traffic that
// libwayland logs for fracticon). On one that takes none (weston), and on one that never answers,
// the desktop way out ends with one line.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/offscreen_qt.h"
#include "support/one_line.h"
#include "support/plasma_windows.h"
#include "support/scratch_folder.h"
#include "support/subprocess.h"
#include "support/wayland_compositor.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
using testing::Subprocess;
using testing::WaylandCompositor;

constexpr int kSide = 128;
constexpr std::uint32_t kLight = 0xFF9F9FFF;   // the text colour as straight ARGB
constexpr std::uint32_t kShadow = 0xFF000000;  // the shadow
constexpr auto kQuit = 10s;
constexpr char kIconManager[] = "xdg_toplevel_icon_manager_v1";

// Whether the compositor at `socket_path` offers the global `interface`.
bool offers(const std::string& socket_path, const char* interface) {
  wl_display* const display = wl_display_connect(socket_path.c_str());
  if (display == nullptr) return false;
  bool found = false;
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, std::uint32_t, const char* name, std::uint32_t) {
        auto* wanted = static_cast<std::pair<const char*, bool*>*>(data);
        if (std::strcmp(name, wanted->first) == 0) *wanted->second = true;
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  std::pair<const char*, bool*> wanted{interface, &found};
  wl_registry* const registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &wanted);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return found;
}

// Whether this machine must have the compositors these tests use: Debian 13 and later, where
// scripts/packages-test.txt installs KWin 6 and weston. Elsewhere (Debian 12 has no KWin that
// takes toplevel icons) a test whose compositor is missing is skipped.
bool compositors_expected() {
  std::ifstream version("/etc/debian_version");
  int major = 0;
  return static_cast<bool>(version >> major) && major >= 13;
}

std::unique_ptr<Subprocess> start_fracticon(const WaylandCompositor& compositor,
                                            const std::string& log,
                                            std::vector<std::string> options = {},
                                            std::vector<std::string> env = {}) {
  options.insert(options.begin(), FRACTICON_BINARY);
  std::vector<std::string> all = compositor.client_env();
  all.insert(all.end(), env.begin(), env.end());
  return std::make_unique<Subprocess>(options, all, log);
}

// The icon entries read back: width, height, pixels (0xAARRGGBB, straight alpha).
using Icon = std::vector<std::uint32_t>;

std::uint32_t at(const Icon& icon, int row, int col) { return icon[2 + kSide * row + col]; }

bool carries_text(const Icon& icon) {
  bool light = false, shadow = false;
  for (std::size_t i = 2; i < icon.size(); ++i) {
    light |= icon[i] == kLight;
    shadow |= icon[i] == kShadow;
  }
  return light && shadow;
}

// A whole frame, as the renderer draws every one: exactly one 128 x 128 picture, clear corners,
// and the Julia field turned through 180 degrees into the lower half (wholly before the text
// arrives, and always outside the rows it runs in).
::testing::AssertionResult is_a_frame(const Icon& icon) {
  if (icon.size() != 2u + kSide * kSide || icon[0] != kSide || icon[1] != kSide) {
    return ::testing::AssertionFailure()
           << "not exactly one 128 x 128 picture: " << icon.size() << " words, "
           << (icon.size() >= 2 ? std::to_string(icon[0]) + " x " + std::to_string(icon[1]) : "");
  }
  for (auto [row, col] : {std::pair{0, 0}, {0, 127}, {127, 0}, {127, 127}}) {
    if (at(icon, row, col) != 0) {
      return ::testing::AssertionFailure() << "corner (" << row << ", " << col << ") is not clear";
    }
  }
  const int last_row = carries_text(icon) ? 37 : kSide / 2 - 1;
  for (int row = 0; row <= last_row; ++row) {
    for (int col = 0; col < kSide; ++col) {
      if (at(icon, row, col) != at(icon, kSide - 1 - row, kSide - 1 - col)) {
        return ::testing::AssertionFailure()
               << "not point symmetric at (" << row << ", " << col << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// One KWin for the suite's tests that need the protocol.
class KWinIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_offscreen_qt(); }

  void SetUp() override {
    kwin_ = std::make_unique<WaylandCompositor>(WaylandCompositor::Kind::kKWin);
    if (kwin_->socket().empty()) {
      if (compositors_expected()) FAIL() << kwin_->problem();
      GTEST_SKIP() << kwin_->problem();
    }
    if (!offers(kwin_->socket_path(), kIconManager)) {
      if (compositors_expected()) FAIL() << "this KWin takes no toplevel icons";
      GTEST_SKIP() << "this KWin takes no toplevel icons (KWin 6.1 and later do)";
    }
  }

  std::unique_ptr<WaylandCompositor> kwin_;
};

// KWin's task manager gets every frame as the window's icon: whole frames in the right colours
// (the text's light blue-violet, opaque, tells red from blue), one after another.
TEST_F(KWinIconTest, TheToplevelsIconIsTheLiveFrame) {
  testing::ScratchFolder scratch{"fracticon-wl"};
  const std::string log = scratch.file("log");
  auto app = start_fracticon(*kwin_, log);
  testing::PlasmaWindows windows(kwin_->socket_path());
  ASSERT_TRUE(windows.connected()) << "no window management on KWin";
  ASSERT_TRUE(windows.follow_window_of(app->pid(), 20s))
      << "no window of fracticon; its output: " << testing::read_file(log);

  std::set<Icon> frames;
  bool text = false;
  int seen = 0;
  // The text enters about 2.5 s after the first frame.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((frames.size() < 5 || !text) && std::chrono::steady_clock::now() < deadline) {
    if (!windows.wait_for_icon_change(seen, 5s)) break;
    seen = windows.icon_changes();
    const Icon icon = windows.icon(5s);
    ASSERT_TRUE(is_a_frame(icon)) << "after " << seen << " icon changes";
    frames.insert(icon);
    text |= carries_text(icon);
  }
  EXPECT_GE(frames.size(), 5u) << "the icon did not keep changing: " << seen << " changes";
  EXPECT_TRUE(text) << "no opaque light text pixel with its black shadow in the icon";

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
  EXPECT_EQ(testing::read_file(log), "");
}

// The protocol traffic libwayland logs for a client (WAYLAND_DEBUG=client), one message a line:
// the requests it sends ("-> interface#id.request(arguments)") and the events it handles, in the
// order they happened.
struct Message {
  bool request;
  std::string interface;
  unsigned id;
  std::string name;
  std::vector<std::string> arguments;
};

// One line of that log as a message, or nothing where it is none: "[TIME]", a queue's "{name}"
// where it has one, "->" for a request, "discarded" for an event to an object gone, then
// "interface#id.name(arguments)" (libwayland 1.21 writes interface@id).
std::optional<Message> message_of(std::string_view text) {
  const auto skip_spaces = [&text] {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  };
  const auto take = [&text](std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
  };
  const auto word_chars = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  if (!take("[")) return std::nullopt;
  const auto time_end = text.find(']');
  if (time_end == std::string_view::npos) return std::nullopt;
  text.remove_prefix(time_end + 1);
  skip_spaces();
  if (take("{")) {
    const auto queue_end = text.find('}');
    if (queue_end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(queue_end + 1);
    skip_spaces();
  }
  Message message{};
  message.request = take("->");
  skip_spaces();
  if (take("discarded")) skip_spaces();
  std::size_t n = 0;
  while (n < text.size() && word_chars(text[n])) ++n;
  if (n == 0 || n == text.size() || (text[n] != '#' && text[n] != '@')) return std::nullopt;
  message.interface = std::string(text.substr(0, n));
  text.remove_prefix(n + 1);
  n = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  if (n == 0 || n == text.size() || text[n] != '.') return std::nullopt;
  message.id = static_cast<unsigned>(std::stoul(std::string(text.substr(0, n))));
  text.remove_prefix(n + 1);
  n = 0;
  while (n < text.size() && word_chars(text[n])) ++n;
  if (n == 0 || n == text.size() || text[n] != '(') return std::nullopt;
  message.name = std::string(text.substr(0, n));
  text.remove_prefix(n + 1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (!text.ends_with(')')) return std::nullopt;
  text.remove_suffix(1);
  std::istringstream arguments{std::string(text)};
  for (std::string argument; std::getline(arguments, argument, ',');) {
    argument.erase(0, argument.find_first_not_of(' '));
    message.arguments.push_back(argument);
  }
  return message;
}

std::vector<Message> read_traffic(const std::string& log) {
  std::vector<Message> messages;
  std::istringstream in(log);
  for (std::string text; std::getline(in, text);) {
    if (auto message = message_of(text)) messages.push_back(std::move(*message));
  }
  return messages;
}

// The object an argument names ("wl_buffer#35", "new id wl_callback@3", "nil"): its id, or 0.
unsigned object_id(const std::string& argument) {
  const auto mark = argument.find_last_of("#@");
  return mark == std::string::npos ? 0
                                   : static_cast<unsigned>(std::stoul(argument.substr(mark + 1)));
}

// Every frame's icon, sent the way the protocol asks and the compositor can follow: a new icon
// object with one 128 x 128 ARGB8888 buffer, set on the toplevel and destroyed, the toplevel's
// surface committed (which applies the icon) and a sync sent after it; the buffers few and made
// once; and a buffer taken for a new icon only once the compositor has applied a later icon than
// the one it was in (a sync after that icon's commit has been answered), since the compositor may
// read an icon's buffer for as long as the icon is the toplevel's.
TEST_F(KWinIconTest, EachFrameGoesInABufferTheCompositorHasLetGo) {
  testing::ScratchFolder scratch{"fracticon-wl"};
  const std::string log = scratch.file("log");
  auto app = start_fracticon(*kwin_, log, {}, {"WAYLAND_DEBUG=client"});
  testing::PlasmaWindows windows(kwin_->socket_path());
  ASSERT_TRUE(windows.follow_window_of(app->pid(), 20s));
  ASSERT_TRUE(windows.wait_for_icon_change(40, 20s))
      << "KWin saw " << windows.icon_changes() << " icon changes";
  app->signal(SIGTERM);
  ASSERT_EQ(app->wait_for(kQuit), std::optional<int>(0));

  struct Buffer {
    bool icon_sized = false;               // 128 x 128, 512 bytes a row, ARGB8888, inside its pool
    std::optional<std::size_t> last_icon;  // the icon it last went into
  };
  struct SentIcon {
    unsigned surface = 0;
    std::vector<unsigned> buffers;
    bool destroyed = false;
    bool committed = false;
    bool synced = false;
    bool applied = false;
  };
  std::map<unsigned, long long> pool_sizes;          // wl_shm_pool id: its size
  std::map<unsigned, Buffer> buffers;                // wl_buffer id: the live one
  std::map<unsigned, unsigned> xdg_surfaces;         // xdg_surface id: its wl_surface
  std::map<unsigned, unsigned> toplevel_surfaces;    // xdg_toplevel id: its wl_surface
  std::map<unsigned, std::vector<unsigned>> making;  // icon objects being made: their buffers
  std::map<unsigned, std::vector<std::size_t>>
      syncs;  // wl_callback of a sync: the icons it follows
  std::vector<SentIcon> icons;
  int icon_buffers_made = 0;
  unsigned last_set = 0;           // the icon object last set
  std::vector<std::string> early;  // buffers taken while the compositor could still read them

  const std::vector<Message> traffic = read_traffic(testing::read_file(log));
  for (const Message& m : traffic) {
    SCOPED_TRACE(m.interface + "#" + std::to_string(m.id) + "." + m.name);
    const auto argument = [&](std::size_t i) { return m.arguments.at(i); };
    if (m.interface == "wl_display" && m.name == "error") {
      ADD_FAILURE() << "a protocol error: " << argument(0) << " " << argument(2);
    } else if (m.request && m.name == "create_pool") {
      pool_sizes[object_id(argument(0))] = std::stoll(argument(2));
    } else if (m.request && m.name == "create_buffer") {
      const long long offset = std::stoll(argument(1)), width = std::stoll(argument(2)),
                      height = std::stoll(argument(3)), stride = std::stoll(argument(4));
      Buffer buffer;
      buffer.icon_sized = width == kSide && height == kSide && stride == 4 * kSide &&
                          argument(5) == "0" && offset + stride * height <= pool_sizes[m.id];
      icon_buffers_made += buffer.icon_sized ? 1 : 0;
      buffers[object_id(argument(0))] = buffer;
    } else if (m.request && m.interface == "wl_buffer" && m.name == "destroy") {
      buffers.erase(m.id);
    } else if (m.request && m.name == "get_xdg_surface") {
      xdg_surfaces[object_id(argument(0))] = object_id(argument(1));
    } else if (m.request && m.name == "get_toplevel" && m.interface == "xdg_surface") {
      toplevel_surfaces[object_id(argument(0))] = xdg_surfaces[m.id];
    } else if (m.request && m.name == "create_icon") {
      making[object_id(argument(0))];
    } else if (m.request && m.name == "add_buffer") {
      const unsigned id = object_id(argument(0));
      const auto buffer = buffers.find(id);
      ASSERT_TRUE(buffer != buffers.end() && buffer->second.icon_sized)
          << "the icon's buffer is no live 128 x 128 ARGB8888 buffer";
      EXPECT_EQ(argument(1), "1") << "scale";
      // The icon it was in before has been replaced by a later one that the compositor applied.
      if (const auto before = buffer->second.last_icon) {
        bool let_go = false;
        for (std::size_t later = *before + 1; later < icons.size(); ++later) {
          let_go |= icons[later].applied;
        }
        if (!let_go) {
          early.push_back("buffer " + std::to_string(id) + " of icon " + std::to_string(*before) +
                          " in icon " + std::to_string(icons.size()));
        }
      }
      making[m.id].push_back(id);
    } else if (m.request && m.name == "set_icon") {
      const unsigned object = object_id(argument(1));
      ASSERT_TRUE(making.count(object) == 1) << "set_icon with no icon being made";
      SentIcon icon;
      icon.surface = toplevel_surfaces[object_id(argument(0))];
      icon.buffers = making[object];
      EXPECT_EQ(icon.buffers.size(), 1u) << "one buffer an icon";
      for (const unsigned id : icon.buffers) buffers[id].last_icon = icons.size();
      icons.push_back(icon);
      making.erase(object);
      last_set = object;
    } else if (m.request && m.interface == "xdg_toplevel_icon_v1" && m.name == "destroy") {
      if (m.id == last_set && !icons.empty()) icons.back().destroyed = true;
      making.erase(m.id);
    } else if (m.request && m.interface == "wl_surface" && m.name == "commit") {
      for (SentIcon& icon : icons) icon.committed |= icon.surface == m.id;
    } else if (m.request && m.interface == "wl_display" && m.name == "sync") {
      std::vector<std::size_t>& follows = syncs[object_id(argument(0))];
      follows.clear();
      for (std::size_t i = 0; i < icons.size(); ++i) {
        if (icons[i].committed && !icons[i].synced) {
          icons[i].synced = true;
          follows.push_back(i);
        }
      }
    } else if (!m.request && m.interface == "wl_callback" && m.name == "done") {
      for (const std::size_t i : syncs[m.id]) icons[i].applied = true;
      syncs.erase(m.id);
    }
  }

  EXPECT_TRUE(early.empty()) << early.size() << " buffers taken again while the compositor may "
                             << "still read them, the first "
                             << (early.empty() ? "" : early.front());
  EXPECT_GE(icons.size(), 40u) << "fewer icons sent than KWin saw";
  EXPECT_LE(icon_buffers_made, 4) << "a few buffers, made once, not one a frame";
  std::size_t unknown = 0, kept = 0, uncommitted = 0, unapplied = 0;
  for (const SentIcon& icon : icons) {
    unknown += icon.surface == 0 ? 1 : 0;
    kept += icon.destroyed ? 0 : 1;
    uncommitted += icon.committed ? 0 : 1;
    unapplied += icon.applied ? 0 : 1;
  }
  EXPECT_EQ(unknown, 0u) << "icons set on no toplevel of a known surface";
  EXPECT_EQ(kept, 0u) << "icon objects kept after they were set";
  EXPECT_EQ(uncommitted, 0u) << "icons never applied by a commit of the toplevel's surface";
  EXPECT_LE(unapplied, 4u) << "icons the compositor never said it had applied";
}

// Without toplevel icons (weston takes none), the desktop way out says in one line what to use
// instead, whether or not the tray icon is asked for too, and whether Qt's platform is chosen by
// fracticon or by the user.
TEST(WaylandStartup, WithoutToplevelIconsTheDesktopSaysWhatToUseInstead) {
  const auto weston = std::make_unique<WaylandCompositor>(WaylandCompositor::Kind::kWeston);
  if (weston->socket().empty()) {
    if (compositors_expected()) FAIL() << weston->problem();
    GTEST_SKIP() << weston->problem();
  }
  ASSERT_FALSE(offers(weston->socket_path(), kIconManager)) << "this weston takes toplevel icons";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--no-tray"}, {}},
      {{}, {"QT_QPA_PLATFORM=wayland"}},
  };
  testing::ScratchFolder scratch{"fracticon-wl"};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.options.empty() ? "" : c.options[0]) + (c.env.empty() ? "" : c.env[0]));
    const std::string log = scratch.file("log");
    auto app = start_fracticon(*weston, log, c.options, c.env);
    EXPECT_EQ(app->wait_for(20s), std::optional<int>(1));
    const std::string output = testing::read_file(log);
    EXPECT_TRUE(testing::is_one_line_starting_with(
        output,
        "fracticon: the live window icon needs X11 (XWayland) or a Wayland compositor "
        "that takes toplevel icons (xdg-toplevel-icon-v1), and this one takes none; use "
        "--tray for the icon in the system tray, --terminal to show it here, or --record "
        "PATH to write it to a file"));
  }
}

// A Wayland socket that takes connections and never answers (a stopped or hung compositor): a
// quit signal ends the waiting start at once, as it ends a running program (status 0, nothing
// said); left alone, the start gives up in one line naming the display and its wait (0.5 s here:
// the signalled one waits the default 10 s).
TEST(WaylandStartup, ACompositorThatNeverAnswersEndsTheStartOneWayOrTheOther) {
  testing::ScratchFolder runtime{"fracticon-wl-silent"};
  const std::string name = "wl-fracticon-silent";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  runtime.file(name).copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 16), 0);

  const std::vector<std::string> env{"WAYLAND_DISPLAY=" + name,
                                     "XDG_RUNTIME_DIR=" + runtime.path().string(),
                                     "DISPLAY=", "QT_QPA_PLATFORM="};
  testing::ScratchFolder scratch{"fracticon-wl"};
  auto signalled = std::make_unique<Subprocess>(std::vector<std::string>{FRACTICON_BINARY}, env,
                                                scratch.file("signalled"));
  std::vector<std::string> short_wait = env;
  short_wait.push_back("FRACTICON_TEST_WAITS=compositor=500ms");
  auto alone = std::make_unique<Subprocess>(std::vector<std::string>{FRACTICON_BINARY}, short_wait,
                                            scratch.file("alone"));
  // Both are waiting for the compositor once both have connected.
  std::vector<int> connections;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (connections.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd pending{fd, POLLIN, 0};
    if (::poll(&pending, 1, 100) == 1)
      connections.push_back(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
  }
  ASSERT_EQ(connections.size(), 2u) << "fracticon did not connect";
  signalled->signal(SIGTERM);
  EXPECT_EQ(signalled->wait_for(10s), std::optional<int>(0));
  EXPECT_EQ(testing::read_file(scratch.file("signalled")), "");
  EXPECT_EQ(alone->wait_for(60s), std::optional<int>(1));
  EXPECT_TRUE(testing::is_one_line_starting_with(
      testing::read_file(scratch.file("alone")),
      "fracticon: the Wayland display '" + name + "' does not answer: no reply within 0.5 s"));
  for (const int connection : connections) ::close(connection);
  ::close(fd);
}

}  // namespace
}  // namespace fracticon

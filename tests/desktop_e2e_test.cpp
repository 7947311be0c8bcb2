// fracticon on a real X server: the live icon as another X client reads it, and every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/icon_reference.h"
#include "support/one_line.h"
#include "support/scratch_folder.h"
#include "support/subprocess.h"
#include "support/x_protocol_message.h"
#include "support/x_server.h"
#include "support/x_window.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
using testing::Subprocess;

constexpr int kSide = 128;
constexpr std::uint32_t kLight = 0xFF9F9FFF;   // the text colour as straight ARGB
constexpr std::uint32_t kShadow = 0xFF000000;  // the shadow
// How long a way out may take: generous, as the machine may be loaded and the build sanitized.
constexpr auto kQuit = 10s;

// A private X server for the whole suite; Xvfb picks a free display and tells us which.
class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::XServer();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    display_ = server_->display();
    runtime_dir_ = server_->runtime_dir();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  std::unique_ptr<Subprocess> start_fracticon(const std::string& log,
                                              std::vector<std::string> options = {}) {
    options.insert(options.begin(), FRACTICON_BINARY);
    return std::make_unique<Subprocess>(
        std::move(options),
        std::vector<std::string>{"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
                                 "QT_QPA_PLATFORM="},
        log);
  }

  std::string x(const std::string& command) {
    return testing::run_and_read("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

  // The window of `pid` that carries an icon, waiting for it to appear.
  std::string icon_window(pid_t pid) {
    const unsigned long id = testing::wait_for_icon_window(display_, pid);
    return id == 0 ? "" : std::to_string(id);
  }

  // _NET_WM_ICON: width, height, then pixels as 0xAARRGGBB, possibly several.
  std::vector<std::uint32_t> read_icon(const std::string& window) {
    return testing::read_window_icon(display_, std::stoul(window));
  }

  // Whether the icon of `window` becomes other than `icon` within a generous deadline.
  bool changes(const std::string& window, const std::vector<std::uint32_t>& icon) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_icon(window) != icon) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static testing::XServer* server_;
  static std::string display_;
  static std::filesystem::path runtime_dir_;
};
testing::XServer* DesktopTest::server_ = nullptr;
std::string DesktopTest::display_;
std::filesystem::path DesktopTest::runtime_dir_;

std::uint32_t at(const std::vector<std::uint32_t>& icon, int row, int col) {
  return icon[2 + kSide * row + col];
}

bool carries_text(const std::vector<std::uint32_t>& icon) {
  bool light = false, shadow = false;
  for (std::size_t i = 2; i < icon.size(); ++i) {
    light |= icon[i] == kLight;
    shadow |= icon[i] == kShadow;
  }
  return light && shadow;
}

TEST_F(DesktopTest, LiveIconAnimatesCarriesTheTextAndQuitsOnSigterm) {
  auto app = start_fracticon("/dev/null");
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty()) << "no window with an icon";

  // Frames read until the icon has changed, each of them checked.
  std::set<std::vector<std::uint32_t>> frames;
  const auto changed_by = std::chrono::steady_clock::now() + 10s;
  while (frames.size() < 2 && std::chrono::steady_clock::now() < changed_by) {
    const std::vector<std::uint32_t> icon = read_icon(window);
    ASSERT_EQ(icon.size(), 2u + kSide * kSide) << "exactly one 128 x 128 entry";
    ASSERT_EQ(icon[0], 128u);
    ASSERT_EQ(icon[1], 128u);
    for (auto [row, col] : {std::pair{0, 0}, {0, 127}, {127, 0}, {127, 127}}) {
      EXPECT_EQ(at(icon, row, col), 0u) << "corner (" << row << ", " << col << ")";
    }
    // Point symmetric: wholly before the text arrives, and always outside the rows it runs in.
    const int last_row = carries_text(icon) ? 37 : kSide / 2 - 1;
    for (int row = 0; row <= last_row; ++row) {
      for (int col = 0; col < kSide; ++col) {
        ASSERT_EQ(at(icon, row, col), at(icon, kSide - 1 - row, kSide - 1 - col))
            << "(" << row << ", " << col << ")";
      }
    }
    frames.insert(icon);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(frames.size(), 2u) << "the icon did not change";

  // The text enters about 2.5 s after the first frame and then stays in view for about 42 s of
  // each 61.4 s cycle.
  bool text = false;
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  while (!text && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    text = carries_text(read_icon(window));
  }
  EXPECT_TRUE(text) << "no opaque light text pixel with its black shadow in the icon";

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

TEST_F(DesktopTest, IconKeepsAnimatingWhileThePreviewIsHidden) {
  auto app = start_fracticon("/dev/null");
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  x("xdotool windowunmap --sync " + window);
  ASSERT_NE(x("xwininfo -id " + window).find("IsUnMapped"), std::string::npos);
  const std::vector<std::uint32_t> first = read_icon(window);
  EXPECT_TRUE(changes(window, first)) << "the icon stood still while the preview was hidden";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

// --fps samples the same animation less often: at 1 frame a second, reads every 50 ms see the icon
// keep changing, and three new icons take two seconds (more than one even when a frame came late),
// where the default rate would bring them in 0.15 s.
TEST_F(DesktopTest, ALowerFrameRateReplacesTheIconLessOften) {
  auto app = start_fracticon("/dev/null", {"--fps", "1"});
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  std::set<std::vector<std::uint32_t>> frames{read_icon(window)};
  const auto start = std::chrono::steady_clock::now();
  while (frames.size() < 4 && std::chrono::steady_clock::now() < start + 15s) {
    frames.insert(read_icon(window));
    std::this_thread::sleep_for(50ms);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(frames.size(), 4u) << "the icon did not keep changing";
  EXPECT_GT(took.count(), 1.0) << "more icons than one a second";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

// The window selects no PropertyChange on itself: each icon change would come back to the program
// as an event and wake it for nothing, 20 times a second. What it does select: its pictures'
// exposure, its own structure (mapped, resized, destroyed) and its keys.
TEST_F(DesktopTest, WindowSelectsNoPropertyChangeOnItself) {
  auto app = start_fracticon("/dev/null");
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(changes(window, read_icon(window))) << "the icon did not change";
  // On this bare server only the program's connection selects events on the window.
  const std::string events = x("xwininfo -events -id " + window);
  const auto wanted = events.find("Someone wants these events:");
  const auto kept = events.find("Do not propagate");
  ASSERT_NE(wanted, std::string::npos) << events;
  const std::string selected = events.substr(wanted, kept - wanted);
  EXPECT_EQ(selected.find("PropertyChange"), std::string::npos) << events;
  for (const char* event : {"Exposure", "StructureNotify", "KeyPress"}) {
    EXPECT_NE(selected.find(event), std::string::npos) << event << " in " << events;
  }
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

TEST_F(DesktopTest, EveryWayOutQuitsWithStatusZero) {
  struct Way {
    const char* name;
    int signal_number;  // 0: a key or the window's close button instead
    const char* key;
  };
  const Way ways[] = {{"SIGINT", SIGINT, nullptr},
                      {"SIGHUP", SIGHUP, nullptr},
                      {"Esc", 0, "Escape"},
                      {"q", 0, "q"},
                      {"close", 0, nullptr}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto app = start_fracticon("/dev/null");
    const std::string window = icon_window(app->pid());
    ASSERT_FALSE(window.empty());
    if (way.signal_number != 0) {
      app->signal(way.signal_number);
    } else if (way.key != nullptr) {
      x("xdotool windowfocus --sync " + window + " key " + way.key);
    } else {
      ASSERT_TRUE(testing::ask_window_to_close(display_, std::stoul(window)));
    }
    EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
  }
}

// q closes the window in the keyboard layout in use, wherever that puts it, and a change of layout
// while it runs counts at once: with a's and q's keys traded (as between QWERTY and AZERTY) the
// key that typed q types a and leaves the window open; traded back, so does the other; then q
// closes it.
TEST_F(DesktopTest, QIsTheKeyThatTypesQInTheLayoutInUse) {
  auto app = start_fracticon("/dev/null");
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  const unsigned long id = std::stoul(window);
  const auto [q_key, a_key] = testing::swap_keys(display_, "q", "a");
  ASSERT_NE(q_key, 0) << "no key types q and a here";
  for (const bool traded : {true, false}) {
    SCOPED_TRACE(traded ? "keys traded" : "keys traded back");
    if (!traded) testing::swap_keys(display_, "q", "a");
    ASSERT_TRUE(testing::send_key_press(display_, id, traded ? q_key : a_key));
    ASSERT_TRUE(testing::answers_ping(display_, id, 10s)) << "the key press was not read";
    EXPECT_EQ(app->wait_for(0ms), std::nullopt) << "a closed the window";
  }
  ASSERT_TRUE(testing::send_key_press(display_, id, q_key));
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

TEST_F(DesktopTest, WindowDestroyedByAnotherClientEndsTheProgramLikeAClose) {
  auto app = start_fracticon("/dev/null");
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(testing::destroy_window(display_, std::stoul(window)));
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

// The desktop may read the icon once, when the window first appears (some docks never read it
// again): the window must carry a whole frame from the start.
TEST_F(DesktopTest, WindowHasItsIconBeforeItIsFirstShown) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto app = start_fracticon("/dev/null");
    std::string window;
    std::vector<std::uint32_t> first;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (window.empty() && std::chrono::steady_clock::now() < deadline) {
      std::istringstream windows(
          x("xdotool search --onlyvisible --pid " + std::to_string(app->pid())));
      if (windows >> window) first = read_icon(window);
    }
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(first.size(), 2u + kSide * kSide) << "the mapped window had no whole icon";
    EXPECT_EQ(first[0], 128u);
    EXPECT_EQ(first[1], 128u);
    EXPECT_EQ(at(first, 0, 0), 0u) << "a transparent corner, as in every frame";
    EXPECT_FALSE(carries_text(first)) << "no text shows at the first tick";
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
  }
}

// The preview shows the window icon's frame at twice its size, each pixel a 2 x 2 square, laid
// over the dark background: each shows the icon's straight pixel laid over it, within 1 level of
// round((C * A + b * (255 - A)) / 255) (the preview lays the frame's own bytes over it, with alpha
// raised as the icon's is, and the icon's 8-bit straight colours round). Laid over it with their
// own alpha byte, the translucent rings, whose colour exceeds that, came out up to 7 levels
// lighter. One frame a second, so that the icon read before and after the screen matches what the
// screen shows.
TEST_F(DesktopTest, PreviewShowsTheFrameAtTwiceItsSizeOverTheDarkBackground) {
  auto app = start_fracticon("/dev/null", {"--fps", "1"});
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  const auto shown_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!testing::is_viewable(display_, std::stoul(window)) &&
         std::chrono::steady_clock::now() < shown_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(testing::is_viewable(display_, std::stoul(window)));
  constexpr std::uint32_t kBackground = 0x202124;
  bool compared = false;
  for (int attempt = 0; attempt < 10 && !compared; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the frame drawn, not only set
    const std::vector<std::uint32_t> icon = read_icon(window);
    const std::vector<char> screen = testing::grab_screen(display_, 0, 0, 2 * kSide, 2 * kSide);
    if (read_icon(window) != icon) continue;  // a new frame came in between
    ASSERT_EQ(icon.size(), 2u + kSide * kSide);
    ASSERT_EQ(screen.size(), 4u * 4 * kSide * kSide);
    compared = true;
    int wrong = 0;
    std::string first_wrong;
    for (int y = 0; y < 2 * kSide; ++y) {
      for (int x = 0; x < 2 * kSide; ++x) {
        const std::uint32_t word = at(icon, y / 2, x / 2);
        const int alpha = static_cast<int>(word >> 24);
        for (int c = 0; c < 3; ++c) {
          const int background = static_cast<int>((kBackground >> (16 - 8 * c)) & 0xFF);
          const int colour = static_cast<int>((word >> (16 - 8 * c)) & 0xFF);
          const int laid = (colour * alpha + background * (255 - alpha) + 127) / 255;
          const int shown = static_cast<unsigned char>(screen[4 * (2 * kSide * y + x) + 2 - c]);
          if (std::abs(shown - laid) > 1 && wrong++ == 0) {
            std::ostringstream where;
            where << "(" << x << ", " << y << ") channel " << c << ": " << shown << ", not "
                  << laid;
            first_wrong = where.str();
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first_wrong << " of " << wrong;
  }
  EXPECT_TRUE(compared) << "the icon never stood still for a reading of the screen";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

// What window managers and taskbars read of the window: its title and, minimised, its icon name
// in each of ICCCM's and EWMH's properties; its class, process and machine; the protocols it
// answers; its first and smallest size as the program's own choice (ICCCM's PSize, not the
// user's USSize).
TEST_F(DesktopTest, WindowCarriesWhatWindowManagersAndTaskbarsRead) {
  auto app = start_fracticon("/dev/null");
  const std::string window = icon_window(app->pid());
  ASSERT_FALSE(window.empty());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const struct {
    const char* property;
    std::vector<std::string> shown;  // what xprop shows of it
    const char* not_shown = nullptr;
  } cases[] = {
      {"WM_NAME", {"= \"fracticon\""}},
      {"_NET_WM_NAME", {"= \"fracticon\""}},
      {"WM_ICON_NAME", {"= \"fracticon\""}},
      {"_NET_WM_ICON_NAME", {"= \"fracticon\""}},
      {"WM_CLASS", {"= \"fracticon\", \"fracticon\""}},
      {"_NET_WM_PID", {"= " + std::to_string(app->pid())}},
      {"WM_CLIENT_MACHINE", {std::string("= \"") + host + "\""}},
      {"WM_PROTOCOLS", {"WM_DELETE_WINDOW", "_NET_WM_PING"}},
      {"_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"}},
      {"WM_NORMAL_HINTS",
       {"program specified size: 256 by 256", "program specified minimum size: 128 by 128"},
       "user specified size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    const std::string shown = x("xprop -id " + window + " " + c.property);
    for (const std::string& part : c.shown) {
      EXPECT_NE(shown.find(part), std::string::npos) << shown;
    }
    if (c.not_shown != nullptr) {
      EXPECT_EQ(shown.find(c.not_shown), std::string::npos) << shown;
    }
  }
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(kQuit), std::optional<int>(0));
}

TEST(DesktopStartup, WithoutAReachableDisplayEndsWithOneClearLine) {
  struct Case {
    std::vector<std::string> env;
    std::string message;
  };
  const testing::ScratchFolder scratch("fracticon-nodisplay");
  const std::string log = scratch.file("log");
  const Case cases[] = {
      {{"DISPLAY=", "WAYLAND_DISPLAY="}, "DISPLAY"},
      {{"DISPLAY=:4711", "WAYLAND_DISPLAY="}, "cannot connect to the X display \":4711\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("QT_QPA_PLATFORM=");
    Subprocess app({FRACTICON_BINARY}, env, log);
    EXPECT_EQ(app.wait_for(10s), std::optional<int>(1));
    const std::string output = testing::read_file(log);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_TRUE(testing::is_one_line_starting_with(output, "fracticon: "));
  }
}

}  // namespace
}  // namespace fracticon

// fracticon's icon in an X11 tray (XEmbed), for trays with no StatusNotifierItem watcher: a real
// tray host (tint2 showing only its system tray) on a private X server, with no session bus or a
// bus without a watcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "support/icon_reference.h"
#include "support/mini_tray.h"
#include "support/one_line.h"
#include "support/sni_watcher.h"
#include "support/subprocess.h"
#include "support/x_resources.h"
#include "support/x_server.h"
#include "support/x_tray.h"
#include "support/x_window.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
using testing::fracticon_icons;
using testing::icon_over;
using testing::icon_over_black;
using testing::MiniTray;
using testing::Placed;
using testing::spin_until;
using testing::Subprocess;
using testing::tray_manager;

// The largest difference, over all pixels and channels, between a screen crop (B, G, R, X bytes)
// and `expected`.
double largest_difference(const std::vector<char>& crop,
                          const std::vector<std::array<double, 3>>& expected) {
  double largest = 255;
  if (crop.size() != 4 * expected.size()) return largest;
  largest = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const double shown = static_cast<unsigned char>(crop[4 * i + 2 - c]);
      largest = std::max(largest, std::abs(shown - expected[i][c]));
    }
  }
  return largest;
}

// The same for straight-alpha 0xAARRGGBB words, read back from a window on a 32-bit visual: their
// colours times their alpha are what the icon shows over black.
double largest_difference(const std::vector<std::uint32_t>& words,
                          const std::vector<std::array<double, 3>>& expected) {
  double largest = 255;
  if (words.size() != expected.size()) return largest;
  largest = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double alpha = (words[i] >> 24) / 255.0;
    for (int c = 0; c < 3; ++c) {
      const double shown = ((words[i] >> (16 - 8 * c)) & 0xFF) * alpha;
      largest = std::max(largest, std::abs(shown - expected[i][c]));
    }
  }
  return largest;
}

// A named pause for a test that must show something does not happen (the program does not end):
// the Qt event loop is served all the while, and nothing ends it early.
void show_that_nothing_happens_until(std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left > 0ms) spin_until([] { return false; }, left);
}

class X11TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::run_and_read("command -v tint2").empty()) {
      GTEST_SKIP() << "tint2 is not installed (package tint2)";
    }
    start_x({});
  }

  // A new private X server with `more` Xvfb options, in place of the last one and its clients.
  void start_x(const std::vector<std::string>& more) {
    TearDown();
    x_server_ = std::make_unique<testing::XServer>("640x480x24", more);
    ASSERT_FALSE(x_server_->display().empty()) << "no private X server";
    display_ = x_server_->display();
    scratch_ = std::filesystem::temp_directory_path() /
               ("fracticon-xembed-" + std::to_string(::getpid()) + "-" + display_.substr(1));
    std::filesystem::create_directories(scratch_);
    std::ofstream(scratch_ / "tint2rc") << "panel_items = S\n"
                                           "panel_size = 100% 30\n"
                                           "panel_position = bottom center horizontal\n"
                                           "systray_padding = 2 2 4\n"
                                           "systray_icon_size = 22\n";
  }
  void TearDown() override {
    apps_.clear();
    tint2_.reset();
    bus_.reset();
    bus_address_.clear();
    x_server_.reset();
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
    scratch_.clear();
  }

  // Starts tint2 and waits for its tray to own the selection. Where it cannot start here, marks
  // the test skipped with tint2's log and returns false: the test then returns.
  bool start_tray() {
    EXPECT_TRUE(testing::announce_one_desktop(display_));
    tint2_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"tint2", "-c", (scratch_ / "tint2rc").string()}, env(),
        (scratch_ / "tint2.log").string());
    const bool up =
        spin_until([&] { return tray_manager(display_) != 0 || tint2_->wait_for(0ms).has_value(); },
                   30s) &&
        !tint2_->wait_for(0ms).has_value();
    if (!up) skip_without_tray();
    return up;
  }
  void skip_without_tray() {
    GTEST_SKIP() << "tint2 did not start a tray here: "
                 << testing::read_file((scratch_ / "tint2.log").string());
  }

  // Without a bus of the test's own, Subprocess gives an address that reaches none.
  std::vector<std::string> env() const {
    std::vector<std::string> env{
        "DISPLAY=" + display_,       "XDG_RUNTIME_DIR=" + x_server_->runtime_dir(),
        "HOME=" + scratch_.string(), "XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
        "QT_QPA_PLATFORM=",          "WAYLAND_DISPLAY="};
    if (!bus_address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    return env;
  }

  // fracticon with `options`, and `more` over the environment.
  Subprocess& fracticon(const std::vector<std::string>& options,
                        const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{FRACTICON_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> all = env();
    all.insert(all.end(), more.begin(), more.end());
    apps_.push_back(std::make_unique<Subprocess>(argv, all, (scratch_ / "fracticon.log").string()));
    return *apps_.back();
  }

  // The one docked icon, once there is exactly one.
  std::optional<Placed> docked_icon(std::chrono::milliseconds timeout = 15s) const {
    std::optional<Placed> icon;
    spin_until(
        [&] {
          const auto icons = fracticon_icons(display_);
          if (icons.size() == 1 && icons[0].width > 1) icon = icons[0];
          return icon.has_value();
        },
        timeout);
    return icon;
  }

  std::string log() const { return testing::read_file((scratch_ / "fracticon.log").string()); }

  // Moves the pointer to (x, y) and, unless `button` is 0, clicks that button there.
  void pointer(int x, int y, int button = 0) const {
    testing::run_and_read("DISPLAY=" + display_ + " xdotool mousemove " + std::to_string(x) + " " +
                          std::to_string(y) +
                          (button != 0 ? " click " + std::to_string(button) : std::string()));
  }
  static int centre_x(const Placed& window) { return window.x + window.width / 2; }
  static int centre_y(const Placed& window) { return window.y + window.height / 2; }

  // The tray icon's popup of `type` and what it shows, once it is there and drawn (more than its
  // black background).
  struct Shown {
    Placed place;
    std::vector<std::uint32_t> pixels;  // row by row
  };
  std::optional<Shown> drawn_popup(const std::string& type) const {
    std::optional<Shown> shown;
    spin_until(
        [&] {
          const std::optional<Placed> found = testing::popup(display_, type);
          if (!found) return false;
          int width = 0, height = 0, depth = 0;
          auto pixels = testing::window_pixels(display_, found->id, width, height, depth);
          if (width != found->width || height != found->height || colours(pixels) < 3) {
            return false;
          }
          shown = Shown{*found, std::move(pixels)};
          return true;
        },
        10s);
    return shown;
  }
  std::optional<Shown> drawn_menu() const { return drawn_popup("_NET_WM_WINDOW_TYPE_POPUP_MENU"); }
  // Whether the menu leaves the screen (and is not to be seen any more) within a few seconds.
  bool menu_closes() const {
    return spin_until(
        [&] { return !testing::popup(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU").has_value(); },
        5s);
  }

  // How many different pixel values there are among `pixels`.
  static std::size_t colours(const std::vector<std::uint32_t>& pixels) {
    return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
  }
  // The rows of the upper half of a menu (its first entry, "Show preview") or of the lower half
  // (its second, "Quit"): the menu is two rows of the same height.
  static std::vector<std::uint32_t> half(const Shown& menu, bool upper) {
    const auto middle = menu.pixels.begin() + (menu.place.height / 2) * menu.place.width;
    return upper ? std::vector<std::uint32_t>(menu.pixels.begin(), middle)
                 : std::vector<std::uint32_t>(middle, menu.pixels.end());
  }

  std::unique_ptr<testing::XServer> x_server_;
  std::string display_;
  std::filesystem::path scratch_;
  std::unique_ptr<Subprocess> bus_;
  std::string bus_address_;
  std::unique_ptr<Subprocess> tint2_;
  std::vector<std::unique_ptr<Subprocess>> apps_;
};

// --tray with only an X11 tray: the icon docks, animates, and a left click shows and hides the
// preview; with no session bus at all and with a bus that has no watcher, where the tray offers a
// 32-bit visual and the icon's window holds the window icon in straight alpha, and on a server
// without Composite, where the tray offers none and the icon is laid over the tray's background.
struct DockCase {
  const char* name;
  bool bus;
  std::vector<std::string> server;  // Xvfb options
  bool argb;                        // the tray offers a 32-bit visual
};
void PrintTo(const DockCase& c, std::ostream* out) { *out << c.name; }

class X11TrayDockTest : public X11TrayTest, public ::testing::WithParamInterface<DockCase> {};

TEST_P(X11TrayDockTest, TrayOnlyDocksAnimatesAndClicksToggleThePreview) {
  const DockCase& c = GetParam();
  start_x(c.server);
  if (c.bus) {
    bus_address_ = testing::start_session_bus(bus_, scratch_);
    ASSERT_FALSE(bus_address_.empty());
  }
  if (!start_tray()) return;
  const auto started = std::chrono::steady_clock::now();
  Subprocess& app = fracticon({"--tray"});
  const std::optional<Placed> icon = docked_icon();
  ASSERT_TRUE(icon) << "the icon did not dock in the tray: " << log();
  EXPECT_GE(icon->width, 16);

  std::set<std::vector<char>> crops;
  EXPECT_TRUE(spin_until(
      [&] {
        crops.insert(testing::grab_screen(display_, icon->x, icon->y, icon->width, icon->height));
        return crops.size() >= 3;
      },
      10s))
      << "the tray icon did not change";

  // The preview: the top-level window with the program's window icon (at the top left, clear of
  // the tray along the bottom). Nothing shows it at start, so it has no icon yet; a click on the
  // tray icon shows it.
  EXPECT_EQ(testing::wait_for_icon_window(display_, app.pid(), 0ms), 0u)
      << "--tray gave a window an icon at start";
  const std::string click = "DISPLAY=" + display_ + " xdotool mousemove " +
                            std::to_string(icon->x + icon->width / 2) + " " +
                            std::to_string(icon->y + icon->height / 2) + " click 1";
  testing::run_and_read(click);
  const unsigned long preview = testing::wait_for_icon_window(display_, app.pid(), 10s);
  ASSERT_NE(preview, 0u) << log();
  EXPECT_TRUE(spin_until([&] { return testing::is_viewable(display_, preview); }, 5s))
      << "a click on the tray icon did not show the preview";

  // The colours: the window icon's frame scaled down. On the 32-bit visual, the icon's window
  // holds it in straight alpha; else the screen shows it over the tray's background (black here).
  // The icon may show a frame late: some reading in two seconds must match.
  const auto black = testing::grab_screen(display_, icon->x + icon->width, icon->y, 1, 1);
  ASSERT_EQ(black, std::vector<char>(4, 0)) << "the tray is not black beside the icon";
  double closest = 255;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (closest > 3 && std::chrono::steady_clock::now() < until) {
    const std::vector<std::uint32_t> window_icon = testing::read_window_icon(display_, preview);
    ASSERT_EQ(window_icon.size(), 2u + 128 * 128);
    const auto expected = icon_over_black(window_icon.data() + 2, icon->width);
    for (int look = 0; look < 3; ++look) {
      if (c.argb) {
        int width = 0, height = 0, depth = 0;
        const auto words = testing::window_pixels(display_, icon->id, width, height, depth);
        ASSERT_EQ(depth, 32) << "the tray offered no 32-bit visual";
        closest = std::min(closest, largest_difference(words, expected));
      } else {
        closest =
            std::min(closest, largest_difference(testing::grab_screen(display_, icon->x, icon->y,
                                                                      icon->width, icon->height),
                                                 expected));
      }
    }
  }
  EXPECT_LE(closest, 3) << "the tray icon's colours are not the window icon's";
  testing::run_and_read(click);
  EXPECT_TRUE(spin_until([&] { return !testing::is_viewable(display_, preview); }, 5s))
      << "a second click did not hide it";

  // --tray gives up 2 s after start when no tray has the icon. A pause past that (what is left
  // of it after the checks above) shows that it runs on.
  show_that_nothing_happens_until(started + 2500ms);
  ASSERT_EQ(app.wait_for(0ms), std::nullopt) << log();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
  EXPECT_TRUE(spin_until([&] { return fracticon_icons(display_, true).empty(); }, 5s))
      << "the icon window outlived the program";
}

INSTANTIATE_TEST_SUITE_P(
    Trays, X11TrayDockTest,
    ::testing::Values(DockCase{"NoSessionBus", false, {}, true},
                      DockCase{"ABusWithoutAWatcher", true, {}, true},
                      DockCase{
                          "No32BitVisualNoSessionBus", false, {"-extension", "Composite"}, false}),
    [](const ::testing::TestParamInfo<DockCase>& c) { return std::string(c.param.name); });

// A tray that starts after fracticon, goes away and comes back: the icon docks each time, and while
// there is no tray no stray window of ours shows on the screen.
TEST_F(X11TrayTest, DocksInATrayThatStartsLaterAndAgainAfterItRestarts) {
  Subprocess& app = fracticon({});  // the window and its icon, and a tray icon where a tray is
  ASSERT_NE(testing::run_and_read("DISPLAY=" + display_ + " xdotool search --sync --pid " +
                                  std::to_string(app.pid())),
            "");
  EXPECT_TRUE(fracticon_icons(display_, true).empty()) << "an icon window without a tray";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "a tray that starts later" : "the tray restarted");
    if (!start_tray()) return;
    ASSERT_TRUE(docked_icon()) << log();
    tint2_->signal(SIGKILL);
    tint2_->wait_for(3s);
    tint2_.reset();
    EXPECT_TRUE(spin_until(
        [&] {
          for (const Placed& icon : fracticon_icons(display_, true)) {
            if (testing::is_viewable(display_, icon.id)) return false;
          }
          return true;
        },
        5s))
        << "the icon's window stayed on the screen without a tray";
  }
  EXPECT_EQ(app.wait_for(0ms), std::nullopt) << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
}

// Where a StatusNotifierItem watcher is on the bus, it has the icon: a tray that speaks both gets
// one icon, and a watcher that appears later takes it over from the X11 tray.
TEST_F(X11TrayTest, AWatcherOnTheBusTakesTheIconFromTheX11Tray) {
  bus_address_ = testing::start_session_bus(bus_, scratch_);
  ASSERT_FALSE(bus_address_.empty());
  if (!start_tray()) return;
  Subprocess& app = fracticon({"--tray"});
  ASSERT_TRUE(docked_icon()) << log();
  {
    testing::TestWatcher watcher(QString::fromStdString(bus_address_));
    ASSERT_TRUE(watcher.ok());
    EXPECT_TRUE(spin_until([&] { return watcher.registrations() >= 1; }, 10s));
    EXPECT_TRUE(spin_until([&] { return fracticon_icons(display_, true).empty(); }, 5s))
        << "the X11 tray kept the icon beside the StatusNotifierItem";
  }
  // The watcher went away: back into the X11 tray.
  EXPECT_TRUE(docked_icon()) << log();

  // A second program that starts with the watcher on the bus never docks in the X11 tray.
  testing::TestWatcher watcher(QString::fromStdString(bus_address_));
  ASSERT_TRUE(watcher.ok());
  EXPECT_TRUE(spin_until([&] { return watcher.registrations() >= 1; }, 10s));
  EXPECT_TRUE(spin_until([&] { return fracticon_icons(display_, true).empty(); }, 5s));
  Subprocess& second = fracticon({"--tray"});
  EXPECT_TRUE(spin_until([&] { return watcher.registrations() >= 2; }, 10s));
  // Both hand the watcher frame after frame, and meanwhile nothing goes into the X11 tray.
  const int seen = watcher.new_icons();
  EXPECT_TRUE(spin_until(
      [&] { return watcher.new_icons() >= seen + 20 || !fracticon_icons(display_, true).empty(); },
      10s));
  EXPECT_TRUE(fracticon_icons(display_, true).empty())
      << "with a watcher on the bus, an icon went into the X11 tray";
  for (Subprocess* process : {&app, &second}) {
    process->signal(SIGTERM);
    EXPECT_EQ(process->wait_for(3s), std::optional<int>(0));
  }
}

// Closing the preview hides it in the X11 tray as in every other, whether the window showed at
// start or the tray's click showed it: the icon brings it back, and its menu's Quit ends the
// program.
TEST_F(X11TrayTest, ClosingThePreviewHidesItWhileTheIconIsInTheX11Tray) {
  for (const bool tray_only : {false, true}) {
    SCOPED_TRACE(tray_only ? "--tray" : "the window and a tray icon");
    start_x({});
    if (!start_tray()) return;
    Subprocess& app =
        fracticon(tray_only ? std::vector<std::string>{"--tray"} : std::vector<std::string>{});
    const std::optional<Placed> icon = docked_icon();
    ASSERT_TRUE(icon) << "the icon did not dock in the tray: " << log();
    if (tray_only) pointer(centre_x(*icon), centre_y(*icon), 1);
    const unsigned long preview = testing::wait_for_icon_window(display_, app.pid(), 10s);
    ASSERT_NE(preview, 0u);
    ASSERT_TRUE(spin_until([&] { return testing::is_viewable(display_, preview); }, 5s))
        << "the preview did not show";
    ASSERT_TRUE(testing::ask_window_to_close(display_, preview));
    EXPECT_TRUE(spin_until([&] { return !testing::is_viewable(display_, preview); }, 5s))
        << "closing the preview did not hide it";
    pointer(centre_x(*icon), centre_y(*icon), 1);
    EXPECT_TRUE(spin_until([&] { return testing::is_viewable(display_, preview); }, 5s))
        << "the icon did not bring the closed preview back: " << log();

    pointer(centre_x(*icon), centre_y(*icon), 3);
    const std::optional<Shown> menu = drawn_menu();
    ASSERT_TRUE(menu) << "a right click on the icon in tint2 opened no menu: " << log();
    pointer(centre_x(menu->place), menu->place.y + 3 * menu->place.height / 4, 1);  // Quit
    EXPECT_EQ(app.wait_for(5s), std::optional<int>(0)) << "the menu's Quit did not end it";
    EXPECT_TRUE(spin_until([&] { return fracticon_icons(display_, true).empty(); }, 5s))
        << "the icon window outlived the program";
  }
}

// --tray and the tray goes: a tray that restarts within the wait (3 s here, 10 s by default) gets
// the icon back and the program runs on; once none comes back, the program ends with status 1 and
// one line that says why.
TEST_F(X11TrayTest, TrayOnlyEndsWithOneLineWhenTheTrayGoesAndNoneComesBack) {
  if (!start_tray()) {
    GTEST_SKIP() << "tint2 did not start a tray here: "
                 << testing::read_file((scratch_ / "tint2.log").string());
  }
  Subprocess& app = fracticon({"--tray"}, {"FRACTICON_TEST_WAITS=tray-return=3s"});
  ASSERT_TRUE(docked_icon()) << log();
  const auto kill_tray = [&] {
    tint2_->signal(SIGKILL);
    tint2_->wait_for(3s);
    tint2_.reset();
  };
  kill_tray();
  ASSERT_TRUE(start_tray());
  ASSERT_TRUE(docked_icon()) << "the icon did not go back into the restarted tray: " << log();
  EXPECT_EQ(app.wait_for(0ms), std::nullopt) << log();

  kill_tray();
  EXPECT_EQ(app.wait_for(60s), std::optional<int>(1)) << log();
  const std::string said = log();
  EXPECT_TRUE(testing::is_one_line_starting_with(said, "fracticon: ")) << said;
  EXPECT_NE(said.find("X11 tray let the icon go"), std::string::npos) << said;
  EXPECT_NE(said.find("took the icon back within 3 s"), std::string::npos) << said;
}

// A desktop whose panel is both trays (XFCE's): the icon goes into the X11 tray until the
// watcher is seen, then to the StatusNotifierItem; when the panel goes and none comes back, the
// line names the tray that had the icon last, the StatusNotifierItem one, not the X11 tray.
TEST_F(X11TrayTest, TrayOnlyNamesTheTrayThatLetTheIconGo) {
  bus_address_ = testing::start_session_bus(bus_, scratch_);
  ASSERT_FALSE(bus_address_.empty());
  if (!start_tray()) {
    GTEST_SKIP() << "tint2 did not start a tray here: "
                 << testing::read_file((scratch_ / "tint2.log").string());
  }
  Subprocess& app = fracticon({"--tray"}, {"FRACTICON_TEST_WAITS=tray-return=3s"});
  ASSERT_TRUE(docked_icon()) << log();
  {
    testing::TestWatcher watcher(QString::fromStdString(bus_address_));
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(spin_until([&] { return watcher.registrations() >= 1; }, 10s));
    ASSERT_TRUE(spin_until([&] { return watcher.new_icons() >= 3; }, 10s)) << log();
    tint2_->signal(SIGKILL);
    tint2_->wait_for(3s);
    tint2_.reset();
  }  // and the watcher goes
  EXPECT_EQ(app.wait_for(60s), std::optional<int>(1)) << log();
  const std::string said = log();
  EXPECT_TRUE(testing::is_one_line_starting_with(said, "fracticon: ")) << said;
  EXPECT_NE(said.find("the StatusNotifierItem tray let the icon go"), std::string::npos) << said;
  EXPECT_EQ(said.find("X11 tray let the icon go"), std::string::npos) << said;
}

// trayer sizes each icon by the size its window asks for (its base size): the icon shows at a tray
// icon's size there, not cut to a pixel by the socket it is embedded in.
TEST_F(X11TrayTest, TrayerGivesTheIconTheSizeItAsksFor) {
  if (testing::run_and_read("command -v trayer").empty()) {
    GTEST_SKIP() << "trayer is not installed (package trayer)";
  }
  ASSERT_TRUE(testing::announce_one_desktop(display_));
  Subprocess trayer(
      {"trayer", "--edge", "bottom", "--widthtype", "pixel", "--width", "100", "--height", "30"},
      env(), (scratch_ / "trayer.log").string());
  ASSERT_TRUE(spin_until([&] { return tray_manager(display_) != 0; }, 30s))
      << testing::read_file((scratch_ / "trayer.log").string());
  fracticon({"--tray"});
  std::vector<Placed> icons;
  EXPECT_TRUE(spin_until(
      [&] {
        icons = fracticon_icons(display_);
        return icons.size() == 1 && icons[0].shown_width >= 16 && icons[0].shown_height >= 16;
      },
      15s))
      << "icons in the tray: " << icons.size() << ", the first shown at "
      << (icons.empty() ? 0 : icons[0].shown_width) << " x "
      << (icons.empty() ? 0 : icons[0].shown_height) << "; " << log();
}

// The same private server with a tray manager of the test's own in place of tint2.
class MiniTrayTest : public X11TrayTest {
 protected:
  void SetUp() override { start_x({}); }

  // The one icon `tray` embeds, once there is one and the server shows it.
  unsigned long embedded(MiniTray& tray, unsigned long other_than = 0) const {
    unsigned long icon = 0;
    spin_until(
        [&] {
          const auto icons = tray.icons();
          icon = icons.size() == 1 && icons[0] != other_than ? icons[0] : 0;
          return icon != 0 && testing::is_viewable(display_, icon);
        },
        15s);
    return icon;
  }

  bool any_icon_viewable() const {
    for (const Placed& icon : fracticon_icons(display_, true)) {
      if (testing::is_viewable(display_, icon.id)) return true;
    }
    return false;
  }
};

// A tray that gives the icon back to the root and leaves it there: the window given back leaves the
// screen rather than staying on the desktop at 0, 0, and a new one docks in the tray that holds
// the selection (the same one); after that tray quits badly, in the next tray that comes. Its
// window carries the program's name both ways a tray may read it.
TEST_F(MiniTrayTest, AnIconGivenBackToTheRootLeavesTheScreenAndDocksAgain) {
  auto tray = std::make_unique<MiniTray>(display_, false);
  ASSERT_TRUE(tray->ok());
  Subprocess& app = fracticon({});
  const unsigned long icon = embedded(*tray);
  ASSERT_NE(icon, 0u) << "the icon did not dock in the tray: " << log();
  for (const char* name : {"WM_NAME", "_NET_WM_NAME"}) {
    EXPECT_NE(testing::run_and_read("DISPLAY=" + display_ + " xprop -id " + std::to_string(icon) +
                                    " " + name)
                  .find("= \"fracticon\""),
              std::string::npos)
        << name;
  }

  tray->release_to_root();
  EXPECT_TRUE(spin_until([&] { return !testing::is_viewable(display_, icon); }, 5s))
      << "the icon stayed on the desktop after the tray gave it back";
  const unsigned long again = embedded(*tray, icon);
  EXPECT_NE(again, 0u) << "no icon docked again in the tray that holds the selection: " << log();

  tray.reset();
  EXPECT_TRUE(spin_until([&] { return !any_icon_viewable(); }, 5s));
  tray = std::make_unique<MiniTray>(display_, false);
  ASSERT_TRUE(tray->ok());
  EXPECT_NE(embedded(*tray), 0u) << "the icon did not dock in the next tray: " << log();
  EXPECT_EQ(app.wait_for(0ms), std::nullopt) << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0)) << log();
}

// A tray that gives the icon back to the root and takes it back at once, keeping the selection (as
// a panel that rebuilds itself does), keeps that same icon: it is not withdrawn, and it stays on
// show in the tray well past the moment a window left on the root is withdrawn.
TEST_F(MiniTrayTest, AnIconTakenBackAtOnceStaysDocked) {
  MiniTray tray(display_, false);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({"--tray"});
  const unsigned long icon = embedded(tray);
  ASSERT_NE(icon, 0u) << "the icon did not dock in the tray: " << log();
  tray.take_back_at_once();
  // Three times the grace a window on the root gets, in which nothing may change.
  show_that_nothing_happens_until(std::chrono::steady_clock::now() + 1500ms);
  EXPECT_EQ(tray.icons(), std::vector<unsigned long>{icon});
  EXPECT_TRUE(testing::is_viewable(display_, icon)) << "the icon taken back went";
  EXPECT_EQ(app.wait_for(0ms), std::nullopt) << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0)) << log();
}

// Another client destroys the icon's window, again and again: the icon docks anew each time, and
// the server holds no more graphics contexts or colormaps for the program than after the first
// time (the 32-bit visual gives the window a colormap of its own).
TEST_F(MiniTrayTest, IconWindowsDestroyedByAnotherClientLeaveNothingHeldInTheServer) {
  MiniTray tray(display_, true);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({});
  unsigned long icon = embedded(tray);
  ASSERT_NE(icon, 0u) << "the icon did not dock in the tray: " << log();
  std::map<std::string, int> first;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(testing::destroy_window(display_, icon));
    icon = embedded(tray, icon);
    ASSERT_NE(icon, 0u) << "no new icon docked after its window was destroyed: " << log();
    auto held = testing::client_resources(display_, icon);
    ASSERT_GT(held["WINDOW"], 0) << "the server did not count the program's resources (XRes): "
                                 << ::testing::PrintToString(held) << " " << icon;
    if (round == 0) {
      first = held;
      EXPECT_GT(first["COLORMAP"], 0) << "the icon on the 32-bit visual has no colormap";
      continue;
    }
    EXPECT_EQ(held["GC"], first["GC"]) << "graphics contexts leak";
    EXPECT_EQ(held["COLORMAP"], first["COLORMAP"]) << "colormaps leak";
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
}

// On a tray's 32-bit visual the icon's window holds straight-alpha ARGB32, as the tray that offers
// one (tint2) reads it: its colours times its alpha are those of the window icon over black.
TEST_F(MiniTrayTest, OnA32BitVisualTheIconHoldsStraightAlphaWords) {
  MiniTray tray(display_, true);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({});  // the window too: its icon is what the tray icon shows
  const unsigned long icon = embedded(tray);
  ASSERT_NE(icon, 0u) << "the icon did not dock in the tray: " << log();
  const unsigned long preview = testing::wait_for_icon_window(display_, app.pid(), 10s);
  ASSERT_NE(preview, 0u);
  // The icon may show a frame late: some reading in a few seconds must match.
  double closest = 255;
  std::ptrdiff_t see_through = 0;  // pixels neither clear nor opaque in the closest reading
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (closest > 3 && std::chrono::steady_clock::now() < until) {
    const std::vector<std::uint32_t> window_icon = testing::read_window_icon(display_, preview);
    ASSERT_EQ(window_icon.size(), 2u + 128 * 128);
    int width = 0, height = 0, depth = 0;
    const std::vector<std::uint32_t> words =
        testing::window_pixels(display_, icon, width, height, depth);
    ASSERT_EQ(depth, 32);
    ASSERT_EQ(width, height);
    const double largest =
        largest_difference(words, icon_over_black(window_icon.data() + 2, width));
    const auto partial = std::count_if(words.begin(), words.end(), [](std::uint32_t word) {
      return word >> 24 != 0 && word >> 24 != 255;
    });
    if (largest < closest) {
      closest = largest;
      see_through = partial;
    }
  }
  EXPECT_LE(closest, 3) << "the icon's words are not the window icon in straight alpha";
  EXPECT_GT(see_through, 0) << "no pixel of the icon shows the difference alpha makes";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
}

// On a tray's own visual with a light panel (trayer's grey), the icon shows the window icon's
// straight pixels laid over that panel, pixel for pixel within 1 level of that reference rounded
// (the icon is the frame scaled and laid over in bytes; the reference, in floating point, starts
// from the window icon's 8-bit straight words). The frame's translucent rings carry colour above
// alpha: laid over the panel as premultiplied words with their own alpha byte, they came out up to
// white.
TEST_F(MiniTrayTest, OnALightTrayTheIconIsTheWindowIconsStraightPixelsLaidOnIt) {
  constexpr std::uint32_t kPanel = 0xDCDAD5;
  MiniTray tray(display_, false, kPanel);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({});  // the window too: its icon is what the tray icon shows
  const unsigned long icon = embedded(tray);
  ASSERT_NE(icon, 0u) << "the icon did not dock in the tray: " << log();
  const unsigned long preview = testing::wait_for_icon_window(display_, app.pid(), 10s);
  ASSERT_NE(preview, 0u);
  // The icon may show a frame late: some reading in a few seconds must match.
  long closest = 255;
  double mean = 255;               // the mean difference a channel in the closest reading
  std::ptrdiff_t see_through = 0;  // the window icon's translucent pixels in it
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (closest > 1 && std::chrono::steady_clock::now() < until) {
    const std::vector<std::uint32_t> window_icon = testing::read_window_icon(display_, preview);
    ASSERT_EQ(window_icon.size(), 2u + 128 * 128);
    int width = 0, height = 0, depth = 0;
    const std::vector<std::uint32_t> words =
        testing::window_pixels(display_, icon, width, height, depth);
    ASSERT_EQ(depth, 24);
    ASSERT_EQ(width, height);
    const auto expected = testing::icon_over(window_icon.data() + 2, width, kPanel);
    ASSERT_EQ(words.size(), expected.size());
    long largest = 0;
    double sum = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const long shown = (words[i] >> (16 - 8 * c)) & 0xFF;
        largest = std::max(largest, std::abs(shown - std::lround(expected[i][c])));
        sum += std::abs(static_cast<double>(shown) - expected[i][c]);
      }
    }
    if (largest < closest) {
      closest = largest;
      mean = sum / (3.0 * static_cast<double>(words.size()));
      see_through = std::count_if(window_icon.begin() + 2, window_icon.end(),
                                  [](std::uint32_t w) { return w >> 24 != 0 && w >> 24 != 255; });
    }
  }
  EXPECT_LE(closest, 1) << "the tray icon is not the window icon laid over the panel (mean " << mean
                        << " a channel)";
  EXPECT_GT(see_through, 0) << "no pixel of the window icon is translucent";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
}

// A right click on the icon opens its menu, drawn by the program in a window of its own above the
// others: "Show preview" shows the preview, and its check mark follows at the next opening whether
// the preview shows; an entry the pointer is on is highlighted; "Quit" ends the program with status
// 0. While the menu is open, no other client can take the pointer.
TEST_F(MiniTrayTest, ARightClickOpensAMenuThatShowsThePreviewAndQuits) {
  MiniTray tray(display_, false);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({"--tray"});
  ASSERT_NE(embedded(tray), 0u) << "the icon did not dock in the tray: " << log();
  const std::vector<Placed> icons = fracticon_icons(display_);
  ASSERT_EQ(icons.size(), 1u);
  const Placed icon = icons[0];
  const auto open_menu = [&] {
    pointer(centre_x(icon), centre_y(icon), 3);
    return drawn_menu();
  };

  const std::optional<Shown> hidden = open_menu();
  ASSERT_TRUE(hidden) << "a right click opened no menu: " << log();
  const Placed& place = hidden->place;
  EXPECT_GE(place.x, 0);
  EXPECT_GE(place.y, 0);
  EXPECT_LE(place.x + place.width, 640);
  EXPECT_LE(place.y + place.height, 480);
  EXPECT_GE(colours(half(*hidden, true)), 3u) << "the first entry is not drawn";
  EXPECT_GE(colours(half(*hidden, false)), 3u) << "the second entry is not drawn";
  EXPECT_FALSE(testing::pointer_grabbable(display_)) << "the open menu does not hold the pointer";

  // "Show preview": the preview shows, and the menu goes.
  const int show_x = centre_x(place), show_y = place.y + place.height / 4;
  const int quit_y = place.y + 3 * place.height / 4;
  pointer(show_x, show_y, 1);
  const unsigned long preview = testing::wait_for_icon_window(display_, app.pid(), 10s);
  ASSERT_NE(preview, 0u) << log();
  EXPECT_TRUE(spin_until([&] { return testing::is_viewable(display_, preview); }, 5s))
      << "\"Show preview\" did not show the preview";
  EXPECT_TRUE(menu_closes()) << "the menu stayed after a choice";

  // Its check mark shows now, in the first entry alone.
  const std::optional<Shown> checked = open_menu();
  ASSERT_TRUE(checked) << log();
  EXPECT_EQ(checked->place.width, place.width);
  EXPECT_EQ(checked->place.height, place.height);
  EXPECT_TRUE(half(*checked, true) != half(*hidden, true))
      << "no check mark while the preview shows";
  EXPECT_TRUE(half(*checked, false) == half(*hidden, false)) << "the mark changed the second entry";

  // Chosen again, it hides the preview, and the menu is as it was at first.
  pointer(show_x, show_y, 1);
  EXPECT_TRUE(spin_until([&] { return !testing::is_viewable(display_, preview); }, 5s))
      << "\"Show preview\" chosen while it shows did not hide the preview";
  EXPECT_TRUE(menu_closes());
  const std::optional<Shown> unchecked = open_menu();
  ASSERT_TRUE(unchecked) << log();
  EXPECT_TRUE(unchecked->pixels == hidden->pixels)
      << "the check mark stayed after the preview went";

  // The pointer on "Quit" highlights it, and a click there ends the program.
  pointer(show_x, quit_y);
  EXPECT_TRUE(spin_until(
      [&] {
        int width = 0, height = 0, depth = 0;
        const auto now =
            testing::window_pixels(display_, unchecked->place.id, width, height, depth);
        return now.size() == hidden->pixels.size() &&
               half(Shown{unchecked->place, now}, false) != half(*hidden, false);
      },
      5s))
      << "the entry under the pointer is not highlighted";
  pointer(show_x, quit_y, 1);
  EXPECT_EQ(app.wait_for(5s), std::optional<int>(0))
      << "\"Quit\" did not end the program: " << log();
}

// Esc and a click outside the menu close it, and the pointer is free again for any client; the
// click outside chooses nothing.
TEST_F(MiniTrayTest, EscAndAClickOutsideCloseTheMenuAndLetThePointerGo) {
  MiniTray tray(display_, false);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({"--tray"});
  ASSERT_NE(embedded(tray), 0u) << "the icon did not dock in the tray: " << log();
  const std::vector<Placed> icons = fracticon_icons(display_);
  ASSERT_EQ(icons.size(), 1u);
  for (const bool escape : {true, false, true}) {
    SCOPED_TRACE(escape ? "Esc" : "a click outside");
    pointer(centre_x(icons[0]), centre_y(icons[0]), 3);
    ASSERT_TRUE(drawn_menu()) << "a right click opened no menu: " << log();
    EXPECT_FALSE(testing::pointer_grabbable(display_)) << "the open menu does not hold the pointer";
    if (escape) {
      testing::run_and_read("DISPLAY=" + display_ + " xdotool key Escape");
    } else {
      pointer(320, 100, 1);
    }
    EXPECT_TRUE(menu_closes()) << "the menu stayed open";
    EXPECT_TRUE(testing::pointer_grabbable(display_)) << "the closed menu kept the pointer";
  }
  EXPECT_EQ(testing::wait_for_icon_window(display_, app.pid(), 0ms), 0u)
      << "closing the menu showed the preview";
  EXPECT_EQ(app.wait_for(0ms), std::nullopt) << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0)) << log();
}

// A tray in each corner of the screen, right-clicked at the icon's pixel in that corner: the menu
// opens wholly on the screen, beside the pointer and not under it.
TEST_F(MiniTrayTest, TheMenuStaysOnTheScreenInEachCorner) {
  MiniTray tray(display_, false);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({"--tray"});
  ASSERT_NE(embedded(tray), 0u) << "the icon did not dock in the tray: " << log();
  struct Corner {
    const char* name;
    int tray_x, tray_y;    // the icon is at (4, 9) in the tray, 22 pixels square
    int click_x, click_y;  // the icon's pixel in the screen's corner
  };
  const Corner corners[] = {{"top left", -4, -9, 0, 0},
                            {"top right", 614, -9, 639, 0},
                            {"bottom left", -4, 449, 0, 479},
                            {"bottom right", 614, 449, 639, 479}};
  for (const Corner& corner : corners) {
    SCOPED_TRACE(corner.name);
    tray.move_to(corner.tray_x, corner.tray_y);
    ASSERT_TRUE(spin_until(
        [&] {
          const auto icons = fracticon_icons(display_);
          return icons.size() == 1 && icons[0].x == corner.tray_x + 4 &&
                 icons[0].y == corner.tray_y + 9;
        },
        5s));
    pointer(corner.click_x, corner.click_y, 3);
    const std::optional<Shown> menu = drawn_menu();
    ASSERT_TRUE(menu) << "a right click opened no menu: " << log();
    const Placed& place = menu->place;
    EXPECT_GE(place.x, 0);
    EXPECT_GE(place.y, 0);
    EXPECT_LE(place.x + place.width, 640);
    EXPECT_LE(place.y + place.height, 480);
    EXPECT_FALSE(corner.click_x >= place.x && corner.click_x < place.x + place.width &&
                 corner.click_y >= place.y && corner.click_y < place.y + place.height)
        << "the menu opened under the pointer";
    testing::run_and_read("DISPLAY=" + display_ + " xdotool key Escape");
    ASSERT_TRUE(menu_closes());
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0)) << log();
}

// The pointer resting on the icon shows its tooltip, the program's name, beside the pointer and on
// the screen; it goes when the pointer leaves, and when a button is pressed on the icon.
TEST_F(MiniTrayTest, ThePointerRestingOnTheIconShowsItsTooltip) {
  MiniTray tray(display_, false);
  ASSERT_TRUE(tray.ok());
  Subprocess& app = fracticon({"--tray"});
  ASSERT_NE(embedded(tray), 0u) << "the icon did not dock in the tray: " << log();
  const std::vector<Placed> icons = fracticon_icons(display_);
  ASSERT_EQ(icons.size(), 1u);
  const int x = centre_x(icons[0]), y = centre_y(icons[0]);
  const auto tooltip_gone = [&] {
    return spin_until(
        [&] { return !testing::popup(display_, "_NET_WM_WINDOW_TYPE_TOOLTIP").has_value(); }, 5s);
  };
  for (const bool leave : {true, false}) {
    SCOPED_TRACE(leave ? "the pointer leaves" : "a press on the icon");
    pointer(x, y);
    const std::optional<Shown> tooltip = drawn_popup("_NET_WM_WINDOW_TYPE_TOOLTIP");
    ASSERT_TRUE(tooltip) << "no tooltip on the icon: " << log();
    const Placed& place = tooltip->place;
    EXPECT_GE(place.x, 0);
    EXPECT_GE(place.y, 0);
    EXPECT_LE(place.x + place.width, 640);
    EXPECT_LE(place.y + place.height, 480);
    EXPECT_FALSE(x >= place.x && x < place.x + place.width && y >= place.y &&
                 y < place.y + place.height)
        << "the tooltip is under the pointer";
    if (leave) {
      pointer(320, 100);
      EXPECT_TRUE(tooltip_gone()) << "the tooltip stayed after the pointer left";
    } else {
      pointer(x, y, 3);
      EXPECT_TRUE(tooltip_gone()) << "the tooltip stayed after a press";
      ASSERT_TRUE(drawn_menu());
      testing::run_and_read("DISPLAY=" + display_ + " xdotool key Escape");
      EXPECT_TRUE(menu_closes());
    }
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0)) << log();
}

}  // namespace
}  // namespace fracticon

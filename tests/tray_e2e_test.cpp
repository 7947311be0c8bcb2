// fracticon's tray icon as a tray host sees it: on a private X server and a private session bus,
// a test watcher of our own (and, once, a real panel) takes the registration and reads the item.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "support/icon_reference.h"
#include "support/one_line.h"
#include "support/sni_watcher.h"
#include "support/subprocess.h"
#include "support/x_server.h"
#include "support/x_window.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
using testing::icon_over_black;
using testing::IconEntry;
using testing::over_black;
using testing::spin_until;
using testing::Subprocess;
using testing::TestWatcher;

constexpr int kSide = 128;

// A named pause for a test that must show something does not happen (a refused call hides
// nothing, no registration comes): the bus is served all the while, and nothing ends it early.
void show_that_nothing_happens_for(std::chrono::milliseconds how_long) {
  spin_until([] { return false; }, how_long);
}

// A private X server and session bus, and the folder fracticon's runtime files go to.
struct Session {
  std::unique_ptr<testing::XServer> x_server;
  std::unique_ptr<Subprocess> bus;
  std::string display, address;
  std::filesystem::path scratch;

  // `env` is given to the bus, and so to what the bus starts on demand (a panel's settings
  // daemon reads its configuration from there).
  bool start(const std::string& name, const std::vector<std::string>& env = {}) {
    x_server = std::make_unique<testing::XServer>();
    if (x_server->display().empty()) return false;
    display = x_server->display();
    scratch =
        std::filesystem::temp_directory_path() / ("fracticon-" + name + "-" + display.substr(1));
    std::filesystem::create_directories(scratch);
    address = testing::start_session_bus(bus, scratch, env);
    return !address.empty();
  }
  ~Session() {
    bus.reset();
    x_server.reset();
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
  }

  // The session's environment, `more` over it (the last value of a name counts).
  std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env{"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + x_server->runtime_dir(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + address,
                                 "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // fracticon with `options`, and `more` over the session's environment.
  std::unique_ptr<Subprocess> fracticon(const std::vector<std::string>& options,
                                        const std::string& log = "/dev/null",
                                        const std::vector<std::string>& more = {}) const {
    std::vector<std::string> argv{FRACTICON_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<Subprocess>(argv, env(more), log);
  }

  std::vector<std::uint32_t> window_icon(unsigned long window) const {
    return testing::read_window_icon(display, window);
  }

  // The top-level window of `pid` that carries an icon, mapped or not.
  unsigned long icon_window(pid_t pid) const { return testing::wait_for_icon_window(display, pid); }

  bool mapped(unsigned long window) const { return testing::is_viewable(display, window); }

  bool wait_mapped(unsigned long window, bool want) const {
    return spin_until([&] { return mapped(window) == want; }, 5s);
  }
};

bool wait_for_registration(const TestWatcher& watcher, int count = 1) {
  return spin_until([&] { return watcher.registrations() >= count; }, 15s);
}

// The pixels of the largest entry of an IconPixmap.
std::vector<std::uint32_t> largest(const std::vector<IconEntry>& entries) {
  const auto it = std::max_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.width < b.width; });
  return it == entries.end() ? std::vector<std::uint32_t>() : it->argb;
}

// The window's icon changes `times` times (frames are made and reach the X server).
bool wait_for_window_icon_changes(const Session& session, unsigned long window, int times = 1) {
  std::vector<std::uint32_t> last = session.window_icon(window);
  return spin_until(
      [&] {
        const std::vector<std::uint32_t> now = session.window_icon(window);
        if (now != last) {
          last = now;
          --times;
        }
        return times <= 0;
      },
      15s);
}

// Each test runs on the suite's private X server and session bus; most start with a test watcher
// there and fracticon registered with it, and end by stopping fracticon with SIGTERM.
class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new Session;
    ASSERT_TRUE(session_->start("tray")) << "no private X server or session bus";
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // A test watcher on the bus, then fracticon with `options` (and `env` over the session's), once
  // it has registered with the watcher.
  void start_registered(const std::vector<std::string>& options = {},
                        const std::vector<std::string>& env = {}) {
    watcher_ = std::make_unique<TestWatcher>(QString::fromStdString(session_->address));
    ASSERT_TRUE(watcher_->ok());
    app_ = session_->fracticon(options, "/dev/null", env);
    ASSERT_TRUE(wait_for_registration(*watcher_)) << "no RegisterStatusNotifierItem call";
  }

  // SIGTERM ends fracticon with status 0.
  void expect_sigterm_ends_it() {
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_for(3s), std::optional<int>(0));
  }

  static Session* session_;
  std::unique_ptr<TestWatcher> watcher_;
  std::unique_ptr<Subprocess> app_;
};
Session* TrayTest::session_ = nullptr;

TEST_F(TrayTest, RegistersAndOffersEachFrameInTheWindowIconsColours) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  EXPECT_GT(watcher_->entries_at_registration(), 0) << "registered before it had an icon";

  const QVariantMap properties = watcher_->item_properties();
  EXPECT_EQ(properties.value("Id").toString(), "fracticon");
  EXPECT_EQ(properties.value("Title").toString(), "fracticon");
  EXPECT_EQ(properties.value("Category").toString(), "ApplicationStatus");
  EXPECT_EQ(properties.value("Status").toString(), "Active");
  EXPECT_FALSE(properties.value("IconAccessibleDesc").toString().isEmpty());
  const auto tooltip = properties.value("ToolTip").value<QDBusArgument>();
  QString icon_name, title, text;
  tooltip.beginStructure();
  tooltip >> icon_name;
  tooltip.beginArray();
  while (!tooltip.atEnd()) {
    tooltip.beginStructure();
    int w, h;
    QByteArray bytes;
    tooltip >> w >> h >> bytes;
    tooltip.endStructure();
  }
  tooltip.endArray();
  tooltip >> title >> text;
  tooltip.endStructure();
  EXPECT_EQ(title, "fracticon");

  const unsigned long window = session_->icon_window(app_->pid());
  ASSERT_NE(window, 0u);

  // The item's entries and the window icon at the same frame: read one, then the other, until
  // both stand at one frame (the animation moves on every 50 ms, by far more than the tolerance).
  // Each entry, composited over black, is then within 3 of the window icon scaled to its size.
  const auto worst_difference = [](const IconEntry& entry, const std::vector<std::uint32_t>& icon) {
    const auto expected = icon_over_black(icon.data() + 2, entry.width);
    int worst = 0;
    for (std::size_t i = 0; i < entry.argb.size(); ++i) {
      const auto got = over_black(entry.argb[i]);
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(got[c] - expected[i][c]))));
      }
    }
    return worst;
  };
  std::vector<IconEntry> entries;
  std::vector<std::uint32_t> icon;
  bool same_frame = false;
  for (int attempt = 0; attempt < 100 && !same_frame; ++attempt) {
    spin_until([&] { return watcher_->new_icons() > 0; }, 5s);
    entries = watcher_->icon_pixmap();
    icon = session_->window_icon(window);
    ASSERT_EQ(icon.size(), 2u + kSide * kSide);
    same_frame = !entries.empty();
    for (const IconEntry& entry : entries) {
      SCOPED_TRACE(entry.width);
      ASSERT_EQ(entry.width, entry.height) << "not square";
      ASSERT_EQ(entry.argb.size(), std::size_t(entry.width) * entry.height);
      ASSERT_LE(entry.width, kSide);
      same_frame = same_frame && worst_difference(entry, icon) <= 3;
    }
  }
  EXPECT_TRUE(same_frame) << "the entries never matched the window icon scaled to their sizes "
                             "in premultiplied space";
  const auto has_entry = [&](int smallest, int largest) {
    return std::any_of(entries.begin(), entries.end(), [&](const IconEntry& entry) {
      return entry.width >= smallest && entry.width <= largest;
    });
  };
  EXPECT_TRUE(has_entry(16, 24)) << "no entry of 16 to 24 px for small trays";
  EXPECT_TRUE(has_entry(48, kSide)) << "no entry of at least 48 px for large and dense trays";
  // Hosts that draw 16 px get an entry of their own: each of its pixels is the mean of 8 x 8 of
  // the frame's, rounded, and nothing less exact (a 22 px one scaled again smears the text).
  const auto tiny = std::find_if(entries.begin(), entries.end(),
                                 [](const IconEntry& entry) { return entry.width == 16; });
  ASSERT_NE(tiny, entries.end()) << "no 16 x 16 entry";
  if (same_frame) {
    const auto mean = icon_over_black(icon.data() + 2, 16);
    double worst = 0;
    for (std::size_t i = 0; i < tiny->argb.size(); ++i) {
      const auto got = over_black(tiny->argb[i]);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - mean[i][c]));
    }
    EXPECT_LE(worst, 0.5) << "the 16 x 16 entry is not the rounded 8 x 8 mean of the frame";
  }

  // Every NewIcon brings a new frame: ten reads, each after a NewIcon, find ten frames.
  std::set<std::vector<std::uint32_t>> frames;
  int seen = watcher_->new_icons();
  for (int read = 0; read < 10; ++read) {
    ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() > seen; }, 5s)) << "NewIcon stopped";
    seen = watcher_->new_icons();
    frames.insert(largest(watcher_->icon_pixmap()));
  }
  EXPECT_EQ(frames.size(), 10u) << "a read after NewIcon found a frame it had read before";

  expect_sigterm_ends_it();
}

TEST_F(TrayTest, ActivateAndTheMenuToggleThePreviewAndQuitEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  const unsigned long window = session_->icon_window(app_->pid());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->wait_mapped(window, true));

  ASSERT_TRUE(watcher_->call_item("Activate", {0, 0}));
  EXPECT_TRUE(session_->wait_mapped(window, false)) << "Activate did not hide the preview";
  ASSERT_TRUE(watcher_->call_item("Activate", {0, 0}));
  EXPECT_TRUE(session_->wait_mapped(window, true)) << "Activate did not show the preview again";

  const auto entry = [&](const QString& label) {
    for (const auto& e : watcher_->menu()) {
      if (e.label == label) return e;
    }
    return testing::MenuEntry{-1, {}, {}};
  };
  const auto show = entry("Show preview");
  ASSERT_GE(show.id, 0) << "no \"Show preview\" in the menu";
  EXPECT_EQ(show.properties.value("toggle-type").toString(), "checkmark");
  EXPECT_EQ(show.properties.value("toggle-state").toInt(), 1);
  ASSERT_TRUE(watcher_->click_menu(show.id));
  EXPECT_TRUE(session_->wait_mapped(window, false)) << "\"Show preview\" did not hide it";
  EXPECT_TRUE(spin_until(
      [&] { return entry("Show preview").properties.value("toggle-state").toInt() == 0; }, 5s));

  // While the icon is in a tray, closing the preview only hides it.
  ASSERT_TRUE(watcher_->call_item("Activate", {0, 0}));
  ASSERT_TRUE(session_->wait_mapped(window, true));
  struct Way {
    const char* name;
    const char* key;  // nullptr: the window manager's close request
  };
  for (const Way& way : {Way{"Esc", "Escape"}, Way{"q", "q"}, Way{"close", nullptr}}) {
    SCOPED_TRACE(way.name);
    if (way.key != nullptr) {
      testing::run_and_read("DISPLAY=" + session_->display + " xdotool windowfocus --sync " +
                            std::to_string(window) + " key " + way.key + " 2>/dev/null");
    } else {
      ASSERT_TRUE(testing::ask_window_to_close(session_->display, window));
    }
    EXPECT_TRUE(session_->wait_mapped(window, false));
    EXPECT_EQ(app_->wait_for(200ms), std::nullopt) << "closing the preview ended the program";
    ASSERT_TRUE(watcher_->call_item("Activate", {0, 0}));
    ASSERT_TRUE(session_->wait_mapped(window, true));
  }

  const auto quit = entry("Quit");
  ASSERT_GE(quit.id, 0) << "no \"Quit\" in the menu";
  ASSERT_TRUE(watcher_->click_menu(quit.id));
  EXPECT_EQ(app_->wait_for(5s), std::optional<int>(0));
}

// A host that read the menu once learns of each new check mark from ItemsPropertiesUpdated for
// that entry alone; the layout itself never changes, so neither its revision nor LayoutUpdated.
TEST_F(TrayTest, TheCheckMarkComesAsAChangedEntryPropertyNotAsANewLayout) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  const unsigned long window = session_->icon_window(app_->pid());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->wait_mapped(window, true));
  ASSERT_TRUE(watcher_->watch_menu());
  int show_id = -1;
  for (const auto& e : watcher_->menu()) {
    if (e.label == "Show preview") show_id = e.id;
  }
  ASSERT_GE(show_id, 0) << "no \"Show preview\" in the menu";
  const unsigned revision = watcher_->menu_revision();

  // Hidden, shown, hidden: by Activate, by Activate, by the menu entry itself.
  const auto activate = [&] { return watcher_->call_item("Activate", {0, 0}); };
  const std::function<bool()> toggles[] = {activate, activate,
                                           [&] { return watcher_->click_menu(show_id); }};
  int state = 1;
  for (std::size_t n = 0; n < std::size(toggles); ++n) {
    SCOPED_TRACE(n);
    state = 1 - state;
    const std::size_t before = watcher_->updated_properties().size();
    ASSERT_TRUE(toggles[n]());
    ASSERT_TRUE(session_->wait_mapped(window, state == 1));
    ASSERT_TRUE(spin_until([&] { return watcher_->updated_properties().size() > before; }, 5s))
        << "no ItemsPropertiesUpdated after the preview was toggled";
    const auto& [id, properties] = watcher_->updated_properties().back();
    EXPECT_EQ(id, show_id);
    EXPECT_EQ(properties.value("toggle-state", -1).toInt(), state);
  }
  watcher_->menu();
  EXPECT_EQ(watcher_->menu_revision(), revision) << "the layout's revision changed with a property";
  EXPECT_EQ(watcher_->layout_updates(), 0) << "LayoutUpdated for a change of one property";
  expect_sigterm_ends_it();
}

// The stand-in tray host (tests/tray_host_main.cpp) copied under `name` into `folder`, started
// with `arguments`: a process a tray icon takes for the host of that name. Its output goes to
// `log`.
std::unique_ptr<Subprocess> host_named(const std::string& name, const std::filesystem::path& folder,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& env,
                                       const std::string& log = "/dev/null") {
  const std::filesystem::path program = folder / name;
  std::filesystem::copy_file(FRACTICON_TRAY_HOST, program,
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<Subprocess>(argv, env, log);
}

// Whether a name on the bus at `address` starts with `prefix`.
bool name_on_bus(const std::string& address, const QString& prefix) {
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "names");
  const QStringList names = bus.interface()->registeredServiceNames().value();
  QDBusConnection::disconnectFromBus("names");
  return std::any_of(names.begin(), names.end(),
                     [&](const QString& name) { return name.startsWith(prefix); });
}

// How many NewIcons `watcher` gets in `how_long`.
int new_icons_in(const TestWatcher& watcher, std::chrono::seconds how_long) {
  const int before = watcher.new_icons();
  show_that_nothing_happens_for(how_long);
  return watcher.new_icons() - before;
}

// The rate a host that fades each change (KDE Plasma) or shows few a second (GNOME's extension)
// is given.
constexpr int kFewChangesRate = 4;

// KDE Plasma: the watcher is one process, the host (plasmashell) another that owns
// org.kde.StatusNotifierHost-PID. While that host is there the icon changes at most a few times a
// second, and reads between two NewIcons find the frame last announced; with the host gone, every
// frame again. (A host that is there before fracticon connects brings no quiet spell.)
TEST_F(TrayTest, APlasmaHostGetsAFewFramesASecond) {
  TestWatcher watcher(QString::fromStdString(session_->address));
  ASSERT_TRUE(watcher.ok());
  auto host = host_named("plasmashell", session_->scratch, {"--host", "120"}, session_->env());
  ASSERT_TRUE(spin_until(
      [&] { return name_on_bus(session_->address, "org.kde.StatusNotifierHost-"); }, 10s));
  auto app = session_->fracticon({});
  ASSERT_TRUE(wait_for_registration(watcher));
  ASSERT_TRUE(spin_until([&] { return watcher.new_icons() >= 3; }, 10s));

  const auto seconds = 4s;
  const int paced = new_icons_in(watcher, seconds);
  EXPECT_LE(paced, 2 * kFewChangesRate * seconds.count()) << "NewIcons for a fading host";
  EXPECT_GE(paced, seconds.count()) << "the icon nearly stood still for a fading host";

  // Two reads between the same two NewIcons find the same frame.
  bool between = false, same = false;
  for (int attempt = 0; attempt < 20 && !between; ++attempt) {
    const int seen = watcher.new_icons();
    ASSERT_TRUE(spin_until([&] { return watcher.new_icons() > seen; }, 5s));
    const int announced = watcher.new_icons();
    const auto first = largest(watcher.icon_pixmap());
    show_that_nothing_happens_for(100ms);
    const auto second = largest(watcher.icon_pixmap());
    show_that_nothing_happens_for(20ms);  // a NewIcon sent before the second answer is in
    between = watcher.new_icons() == announced;
    same = !first.empty() && first == second;
  }
  ASSERT_TRUE(between) << "never two reads between two NewIcons";
  EXPECT_TRUE(same) << "a read between NewIcons found a frame that was not announced";

  host.reset();
  ASSERT_TRUE(spin_until(
      [&] { return !name_on_bus(session_->address, "org.kde.StatusNotifierHost-"); }, 10s));
  // fracticon reads the host's going with its next frame.
  const int at_going = watcher.new_icons();
  ASSERT_TRUE(spin_until([&] { return watcher.new_icons() > at_going; }, 5s));
  const int every = new_icons_in(watcher, seconds);
  EXPECT_GT(every, 2 * kFewChangesRate * seconds.count())
      << "NewIcons after the fading host went; it should be every frame again";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// A host that is starting misses what it is sent: for a while after a host comes (its name
// appears, or the watcher announces it) no NewIcon goes out at all, then they come again. Each
// way is tried on a fracticon of its own: one pauses at most once in 30 s. The pause is 2 s here
// (5 s by default).
TEST_F(TrayTest, NoNewIconJustAfterAHostComes) {
  TestWatcher watcher(QString::fromStdString(session_->address));
  ASSERT_TRUE(watcher.ok());
  std::unique_ptr<Subprocess> host;
  const std::function<bool()> ways_a_host_comes[] = {
      [&] {
        host = host_named("plasmashell", session_->scratch, {"--host", "120"}, session_->env());
        return spin_until(
            [&] { return name_on_bus(session_->address, "org.kde.StatusNotifierHost-"); }, 10s);
      },
      [&] { return watcher.announce_host(); },
  };
  for (std::size_t way = 0; way < std::size(ways_a_host_comes); ++way) {
    SCOPED_TRACE(way == 0 ? "the host's name" : "the watcher's announcement");
    host.reset();
    auto app = session_->fracticon({}, "/dev/null", {"FRACTICON_TEST_WAITS=host-quiet=2s"});
    ASSERT_TRUE(wait_for_registration(watcher, static_cast<int>(way) + 1));
    ASSERT_TRUE(spin_until([&] { return watcher.new_icons() >= 10; }, 10s));
    ASSERT_TRUE(ways_a_host_comes[way]()) << "the host did not come";
    const int at_arrival = watcher.new_icons();
    show_that_nothing_happens_for(1200ms);
    // One may have been on its way as the host came.
    EXPECT_LE(watcher.new_icons() - at_arrival, 1) << "NewIcons in the 1.2 s after a host came";
    ASSERT_TRUE(spin_until([&] { return watcher.new_icons() > at_arrival + 1; }, 15s))
        << "NewIcon did not come back after the host came";
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
  }
}

// The ways a peer on the bus may make a host seem to come, again and again.
enum class Coming {
  kForgedBroadcast,     // another peer sends StatusNotifierHostRegistered as if the watcher
  kForgedToTheItem,     // the same, addressed to fracticon alone (no match rule stops it)
  kHostNameTakenAgain,  // a peer drops org.kde.StatusNotifierHost-x and takes it again
  kHostRestarts,        // a host process that restarts: a new org.kde.StatusNotifierHost-PID
  kWatcherAnnounces,    // the watcher itself says a host registered
};
struct ComingCase {
  const char* name;
  Coming way;
  bool counts;  // the way a host comes (pauses the icon, once); else a forgery, which never does
};
void PrintTo(const ComingCase& c, std::ostream* out) { *out << c.name; }

class TrayHostComingsTest : public TrayTest, public ::testing::WithParamInterface<ComingCase> {};

// However hosts come and go, and whatever another peer sends, the icon stands still for at most
// one pause (5 s by default) in any once-in period (30 s): a host that comes pauses it once, and
// only the watcher's own StatusNotifierHostRegistered says that one came. Here the pause is 1.5 s
// in 4.5 s, and one comes every 1.35 s, for 4.5 s.
TEST_P(TrayHostComingsTest, TheIconStandsStillForOnePauseAtMostInItsPeriod) {
  const ComingCase& c = GetParam();
  const auto pause = 1500ms;
  const auto span = 4500ms;
  ASSERT_NO_FATAL_FAILURE(
      start_registered({}, {"FRACTICON_TEST_WAITS=host-quiet=1500ms,host-quiet-once-in=4500ms"}));
  ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() >= 10; }, 10s));

  QDBusConnection stranger =
      QDBusConnection::connectToBus(QString::fromStdString(session_->address), "stranger");
  ASSERT_TRUE(stranger.isConnected());
  const QString watcher_path = "/StatusNotifierWatcher";
  const QString watcher_interface = "org.kde.StatusNotifierWatcher";
  const QString registered = "StatusNotifierHostRegistered";
  const QString host_name = "org.kde.StatusNotifierHost-x";
  std::unique_ptr<Subprocess> host;
  const auto come = [&] {
    switch (c.way) {
      case Coming::kForgedBroadcast:
        return stranger.send(
            QDBusMessage::createSignal(watcher_path, watcher_interface, registered));
      case Coming::kForgedToTheItem:
        return stranger.send(QDBusMessage::createTargetedSignal(watcher_->item(), watcher_path,
                                                                watcher_interface, registered));
      case Coming::kHostNameTakenAgain:
        stranger.unregisterService(host_name);
        return stranger.registerService(host_name);
      case Coming::kHostRestarts:
        host.reset();
        host = host_named("panel", session_->scratch, {"--host", "60"}, session_->env());
        return true;
      case Coming::kWatcherAnnounces:
        return watcher_->announce_host();
    }
    return false;
  };

  // The time between two NewIcons longer than a third of the pause counts as standing still.
  const auto every = pause * 9 / 10;
  const auto start = std::chrono::steady_clock::now();
  const int first = watcher_->new_icons();
  int seen = first;
  auto last_icon = start;
  std::chrono::duration<double> still{0}, longest{0};
  const auto gap_ends = [&](std::chrono::steady_clock::time_point at) {
    const std::chrono::duration<double> gap = at - last_icon;
    longest = std::max(longest, gap);
    if (gap > pause / 3) still += gap;
    last_icon = at;
  };
  // Serves the bus and notes each NewIcon until `until`.
  const auto watch_until = [&](std::chrono::steady_clock::time_point until) {
    spin_until(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (watcher_->new_icons() != seen) {
            seen = watcher_->new_icons();
            gap_ends(now);
          }
          return now >= until;
        },
        span);
  };
  for (auto at = start; at < start + span; at += every) {
    watch_until(at);
    ASSERT_TRUE(come()) << "could not make a host come";
  }
  watch_until(start + span);
  gap_ends(std::chrono::steady_clock::now());
  QDBusConnection::disconnectFromBus("stranger");

  const std::chrono::duration<double> pause_s = pause;
  const std::string told = " (" + std::to_string(watcher_->new_icons() - first) +
                           " NewIcon in 4.5 s, the longest time without one " +
                           std::to_string(longest.count()) + " s)";
  RecordProperty("figures", "still " + std::to_string(still.count()) + " s" + told);
  // One pause; a second for the frames around it and a loaded machine. Two would be near 3 s.
  EXPECT_LE(still.count(), pause_s.count() + 1.0)
      << "the icon stood still for " << still.count() << " s" << told;
  if (c.counts) {
    EXPECT_GE(longest.count(), 0.6 * pause_s.count()) << "no pause when a host came" << told;
  } else {
    EXPECT_LT(longest.count(), 0.5 * pause_s.count()) << "a forgery paused the icon" << told;
  }
  expect_sigterm_ends_it();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TrayHostComingsTest,
    ::testing::Values(ComingCase{"ForgedBroadcast", Coming::kForgedBroadcast, false},
                      ComingCase{"ForgedToTheItem", Coming::kForgedToTheItem, false},
                      ComingCase{"HostNameTakenAgain", Coming::kHostNameTakenAgain, true},
                      ComingCase{"HostRestarts", Coming::kHostRestarts, true},
                      ComingCase{"WatcherAnnounces", Coming::kWatcherAnnounces, true}),
    [](const ::testing::TestParamInfo<ComingCase>& way) { return std::string(way.param.name); });

// GNOME: gnome-shell is the watcher and the host at once, and gets a few frames a second too.
// The stand-in host reads the icon after each NewIcon and says how many it got.
TEST_F(TrayTest, AGnomeShellHostGetsAFewFramesASecond) {
  auto app = session_->fracticon({});
  ASSERT_NE(session_->icon_window(app->pid()), 0u);
  const std::string log = (session_->scratch / "gnome-shell.log").string();
  const int seconds = 6;
  auto host =
      host_named("gnome-shell", session_->scratch, {std::to_string(seconds)}, session_->env(), log);
  std::optional<int> status;
  spin_until([&] { return (status = host->wait_for(0ms)).has_value(); }, 30s);
  ASSERT_EQ(status, std::optional<int>(0)) << testing::read_file(log);
  int new_icons = -1, read = -1;
  const std::string output = testing::read_file(log);
  ASSERT_EQ(std::sscanf(output.c_str(), "new_icons %d pixmaps_read %d", &new_icons, &read), 2)
      << output;
  EXPECT_LE(new_icons, 2 * kFewChangesRate * seconds) << "NewIcons for gnome-shell";
  EXPECT_GE(new_icons, seconds) << "the icon nearly stood still for gnome-shell";
  EXPECT_GE(read, 1) << "the host's reads were not answered";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// --tray-fps sets the tray's rate for any host, one not known to fade too; the window icon
// keeps every frame.
TEST_F(TrayTest, TrayFpsSetsTheTraysRateForAnyHost) {
  const int rate = 2;
  ASSERT_NO_FATAL_FAILURE(start_registered({"--tray-fps", std::to_string(rate)}));
  const unsigned long window = session_->icon_window(app_->pid());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() >= 1; }, 10s));
  const auto seconds = 5s;
  // Each window icon, as each one comes, for that long.
  std::set<std::vector<std::uint32_t>> window_icons{session_->window_icon(window)};
  const int before = watcher_->new_icons();
  const auto end = std::chrono::steady_clock::now() + seconds;
  spin_until(
      [&] {
        window_icons.insert(session_->window_icon(window));
        return std::chrono::steady_clock::now() >= end;
      },
      seconds);
  const int paced = watcher_->new_icons() - before;
  EXPECT_LE(paced, 2 * rate * seconds.count()) << "NewIcons at --tray-fps " << rate;
  EXPECT_GE(paced, 2) << "the tray icon nearly stood still";
  EXPECT_GT(window_icons.size(), std::size_t(2 * rate * seconds.count()))
      << "the window icon did not keep the frame rate";
  expect_sigterm_ends_it();
}

// One event of a menu's EventGroup call, (isvu): entry, event, its data, its time.
struct MenuEvent {
  int id = 0;
  QString event;
  QDBusVariant data;
  unsigned timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& out, const MenuEvent& e) {
  out.beginStructure();
  out << e.id << e.event << e.data << e.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, MenuEvent& e) {
  in.beginStructure();
  in >> e.id >> e.event >> e.data >> e.timestamp;
  in.endStructure();
  return in;
}

// The calls hosts make besides reading the icon and clicking: descriptions, single properties,
// the menu's group reads; and what a confused or hostile peer may send instead, each refused with
// its own error and without running anything.
TEST_F(TrayTest, AnswersTheOtherCallsHostsMakeAndRefusesTheRest) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  const unsigned long window = session_->icon_window(app_->pid());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->wait_mapped(window, true));
  qDBusRegisterMetaType<MenuEvent>();
  qDBusRegisterMetaType<QList<MenuEvent>>();

  const QString item = "/StatusNotifierItem";
  const QString menu = "/MenuBar";
  const QString properties = "org.freedesktop.DBus.Properties";
  const QString sni = "org.kde.StatusNotifierItem";
  const QString dbusmenu = "com.canonical.dbusmenu";
  const QString error = "org.freedesktop.DBus.Error.";
  const auto first = [](const QDBusMessage& reply) { return reply.arguments().value(0); };
  const auto unwrapped = [&](const QDBusMessage& reply) {
    return first(reply).value<QDBusVariant>().variant();
  };
  const auto ids = [](const QVariant& argument) {
    return qdbus_cast<QList<int>>(argument.value<QDBusArgument>());
  };
  // Arguments far larger than any host sends: they are read as fast as a small call, and
  // refused, and the item stays on the bus for the calls after them.
  const QString megabyte(1 << 20, QChar('x'));
  const QList<int> many_ids(700'000, 1);
  const QStringList many_names(100'000, QString(50, QChar('n')));
  struct Case {
    const char* name;
    QString path, interface, method;
    QVariantList arguments;
    std::function<bool(const QDBusMessage&)> answer;  // nullptr: `refusal` is the answer
    QString refusal = {};                             // the error's name after error
  };
  const std::vector<Case> cases = {
      {"item described",
       item,
       "org.freedesktop.DBus.Introspectable",
       "Introspect",
       {},
       [&](const QDBusMessage& r) {
         const QString xml = first(r).toString();
         return xml.contains("<interface name=\"org.kde.StatusNotifierItem\">") &&
                xml.contains("<property name=\"IconPixmap\" type=\"a(iiay)\"") &&
                xml.contains("<method name=\"XAyatanaSecondaryActivate\">") &&
                xml.contains("org.freedesktop.DBus.Properties");
       }},
      {"menu described",
       menu,
       "org.freedesktop.DBus.Introspectable",
       "Introspect",
       {},
       [&](const QDBusMessage& r) {
         return first(r).toString().contains("<interface name=\"com.canonical.dbusmenu\">");
       }},
      {"one item property",
       item,
       properties,
       "Get",
       {sni, QString("Menu")},
       [&](const QDBusMessage& r) { return unwrapped(r).value<QDBusObjectPath>().path() == menu; }},
      {"a middle click (GNOME's extension)",
       item,
       sni,
       "XAyatanaSecondaryActivate",
       {0u},
       [](const QDBusMessage&) { return true; }},
      {"the menu's version",
       menu,
       properties,
       "Get",
       {dbusmenu, QString("Version")},
       [&](const QDBusMessage& r) { return unwrapped(r).toUInt() == 3; }},
      {"labels of two entries",
       menu,
       dbusmenu,
       "GetGroupProperties",
       {QVariant::fromValue(QList<int>{1, 2}), QStringList{"label"}},
       [&](const QDBusMessage& r) {
         const auto in = first(r).value<QDBusArgument>();
         QStringList labels;
         bool only_labels = true;
         in.beginArray();
         while (!in.atEnd()) {
           int id = 0;
           QVariantMap entry;
           in.beginStructure();
           in >> id >> entry;
           in.endStructure();
           labels << entry.value("label").toString();
           only_labels = only_labels && entry.size() == 1;
         }
         in.endArray();
         return only_labels && labels == QStringList{"Show preview", "Quit"};
       }},
      {"one entry's property",
       menu,
       dbusmenu,
       "GetProperty",
       {2, QString("label")},
       [&](const QDBusMessage& r) { return unwrapped(r).toString() == "Quit"; }},
      {"about to show",
       menu,
       dbusmenu,
       "AboutToShow",
       {0},
       [&](const QDBusMessage& r) { return first(r).toBool() == false; }},
      {"about to show an entry and one that does not exist",
       menu,
       dbusmenu,
       "AboutToShowGroup",
       {QVariant::fromValue(QList<int>{0, 99})},
       [&](const QDBusMessage& r) {
         return ids(r.arguments().value(0)).isEmpty() &&
                ids(r.arguments().value(1)) == QList<int>{99};
       }},

      {"an item property that does not exist",
       item,
       properties,
       "Get",
       {sni, QString("NoSuchThing")},
       nullptr,
       "UnknownProperty"},
      {"an item property of another interface",
       item,
       properties,
       "Get",
       {QString("org.kde.Wrong"), QString("Id")},
       nullptr,
       "UnknownInterface"},
      {"all properties of another interface",
       item,
       properties,
       "GetAll",
       {QString("org.kde.Wrong")},
       nullptr,
       "UnknownInterface"},
      {"setting an item property",
       item,
       properties,
       "Set",
       {sni, QString("Status"), QVariant::fromValue(QDBusVariant(QString("Passive")))},
       nullptr,
       "PropertyReadOnly"},
      {"a property read with the wrong arguments",
       item,
       properties,
       "Get",
       {sni},
       nullptr,
       "InvalidArgs"},
      {"an item method that does not exist",
       item,
       sni,
       "NoSuchMethod",
       {},
       nullptr,
       "UnknownMethod"},
      {"an interface that does not exist",
       item,
       "org.kde.Wrong",
       "Activate",
       {0, 0},
       nullptr,
       "UnknownInterface"},
      {"activating with the wrong arguments",
       item,
       sni,
       "Activate",
       {QString("0"), QString("0")},
       nullptr,
       "InvalidArgs"},
      {"a click with half its arguments",
       menu,
       dbusmenu,
       "Event",
       {1, QString("clicked")},
       nullptr,
       "InvalidArgs"},
      {"a click on an entry that does not exist",
       menu,
       dbusmenu,
       "Event",
       {99, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u},
       nullptr,
       "InvalidArgs"},
      {"a group of clicks on entries that do not exist",
       menu,
       dbusmenu,
       "EventGroup",
       {QVariant::fromValue(QList<MenuEvent>{{99, "clicked", QDBusVariant(0), 0}})},
       nullptr,
       "InvalidArgs"},
      {"about to show an entry that does not exist",
       menu,
       dbusmenu,
       "AboutToShow",
       {99},
       nullptr,
       "InvalidArgs"},
      {"about to show only entries that do not exist",
       menu,
       dbusmenu,
       "AboutToShowGroup",
       {QVariant::fromValue(QList<int>{98, 99})},
       nullptr,
       "InvalidArgs"},
      {"an entry's property that does not exist",
       menu,
       dbusmenu,
       "GetProperty",
       {2, QString("no-such-thing")},
       nullptr,
       "InvalidArgs"},
      {"the layout below an entry that does not exist",
       menu,
       dbusmenu,
       "GetLayout",
       {7, -1, QStringList()},
       nullptr,
       "InvalidArgs"},
      {"a description asked with a megabyte argument",
       item,
       "org.freedesktop.DBus.Introspectable",
       "Introspect",
       {megabyte},
       nullptr,
       "InvalidArgs"},
      {"the properties of 700,000 entries",
       menu,
       dbusmenu,
       "GetGroupProperties",
       {QVariant::fromValue(many_ids), QStringList{"label"}},
       nullptr,
       "LimitsExceeded"},
      {"the layout with 5 MB of property names",
       menu,
       dbusmenu,
       "GetLayout",
       {0, -1, many_names},
       nullptr,
       "LimitsExceeded"},
      {"still on the bus after them",
       item,
       properties,
       "Get",
       {sni, QString("Id")},
       [&](const QDBusMessage& r) { return unwrapped(r).toString() == "fracticon"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QDBusMessage reply = watcher_->call(c.path, c.interface, c.method, c.arguments);
    if (c.answer) {
      ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
      EXPECT_TRUE(c.answer(reply));
    } else {
      EXPECT_EQ(reply.errorName().toStdString(), (error + c.refusal).toStdString());
    }
  }
  // None of the refused clicks and activations ran.
  show_that_nothing_happens_for(300ms);
  EXPECT_TRUE(session_->mapped(window)) << "a refused call hid the preview";

  // A click that comes as a group of events (what newer menu hosts send) works as one alone.
  const QList<MenuEvent> group{{1, "clicked", QDBusVariant(0), 0}};
  const QDBusMessage reply =
      watcher_->call(menu, dbusmenu, "EventGroup", {QVariant::fromValue(group)});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_TRUE(session_->wait_mapped(window, false)) << "the grouped click did not hide the preview";
  expect_sigterm_ends_it();
}

TEST_F(TrayTest, RegistersAgainWithAWatcherThatComesBack) {
  auto app = session_->fracticon({});
  auto first = std::make_unique<TestWatcher>(QString::fromStdString(session_->address));
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(wait_for_registration(*first)) << "no registration with a watcher that came later";
  first.reset();  // the host goes away
  ASSERT_TRUE(spin_until(
      [&] { return !name_on_bus(session_->address, "org.kde.StatusNotifierWatcher"); }, 10s));
  // and the program runs on without it: its frames go on.
  const unsigned long window = session_->icon_window(app->pid());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for_window_icon_changes(*session_, window, 2));
  TestWatcher second(QString::fromStdString(session_->address));
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(wait_for_registration(second)) << "no registration with the returning watcher";
  EXPECT_TRUE(spin_until([&] { return second.new_icons() >= 3; }, 5s)) << "no NewIcon after it";
  EXPECT_EQ(app->wait_for(0ms), std::nullopt) << "the host going away ended the program";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// The session bus dies and comes back at the same address (a restarted session daemon): the item
// connects again and registers with the watcher there.
TEST_F(TrayTest, RegistersAgainAfterTheBusRestarts) {
  const std::string socket = (session_->scratch / "restarting-bus").string();
  const std::string address = "unix:path=" + socket;
  std::unique_ptr<Subprocess> bus;
  const auto start_bus = [&] {
    std::filesystem::remove(socket);
    return !testing::start_and_read_line(bus,
                                         {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--address=" + address, "--print-address={fd}"},
                                         {}, (session_->scratch / "restarting-bus.log").string())
                .empty();
  };
  ASSERT_TRUE(start_bus());
  auto first = std::make_unique<TestWatcher>(QString::fromStdString(address));
  ASSERT_TRUE(first->ok());
  std::vector<std::string> env = session_->env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);  // the last one counts
  Subprocess app({FRACTICON_BINARY}, env, "/dev/null");
  ASSERT_TRUE(wait_for_registration(*first));

  bus.reset();  // killed, with every connection to it
  first.reset();
  ASSERT_TRUE(start_bus());
  TestWatcher second(QString::fromStdString(address));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(wait_for_registration(second)) << "no registration on the restarted bus";
  EXPECT_TRUE(spin_until([&] { return second.new_icons() >= 3; }, 5s)) << "no NewIcon after it";
  EXPECT_GT(second.entries_at_registration(), 0);
  EXPECT_EQ(app.wait_for(0ms), std::nullopt) << "the bus going away ended the program";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
}

// The resident set size of process `pid`, in KiB; -1 when it cannot be read.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The environment for a fracticon whose resident memory is what it holds.
std::vector<std::string> env_to_measure() {
  // Under AddressSanitizer freed blocks wait in a quarantine (256 MB by default) before they are
  // reused, which would count here as growth; a small one leaves what the program itself holds.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
          ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64"};
}

// A second client that reads IconPixmap a thousand times a second and never waits for the answers
// costs a host that reads after each NewIcon nothing: the icon keeps coming, fracticon's memory
// stays where it was, and other calls are still answered.
TEST_F(TrayTest, AFastIconReaderNeitherFreezesTheIconNorGrowsMemory) {
  ASSERT_NO_FATAL_FAILURE(start_registered({}, env_to_measure()));
  ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() >= 20; }, 10s));
  const long before = resident_kib(app_->pid());
  ASSERT_GT(before, 0);

  QDBusConnection hammer =
      QDBusConnection::connectToBus(QString::fromStdString(session_->address), "icon-hammer");
  ASSERT_TRUE(hammer.isConnected());
  QDBusMessage get = QDBusMessage::createMethodCall(watcher_->item(), "/StatusNotifierItem",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.kde.StatusNotifierItem") << QString("IconPixmap");
  // The reads go on until 10000 were sent, one a millisecond (10 s), and the host has had 60
  // NewIcons and read the frame after 50 of them.
  constexpr int kIcons = 60, kReads = 50;
  constexpr long kSent = 10'000;
  const int first_icon = watcher_->new_icons();
  int seen = first_icon, reads = 0;
  long sent = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 60s;
  while ((watcher_->new_icons() - first_icon < kIcons || reads < kReads || sent < kSent) &&
         std::chrono::steady_clock::now() < deadline) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (; sent < std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(); ++sent) {
      hammer.send(get);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (watcher_->new_icons() > seen) {
      seen = watcher_->new_icons();
      if (!watcher_->icon_pixmap().empty()) ++reads;
    }
  }
  const int icons = watcher_->new_icons() - first_icon;
  const long during = resident_kib(app_->pid());
  // Once fracticon has answered a call the client sent after its reads, it has read and answered
  // (or refused) all of them: what it kept for them must be gone.
  const QDBusMessage ping =
      QDBusMessage::createMethodCall(watcher_->item(), "/", "org.freedesktop.DBus.Peer", "Ping");
  EXPECT_EQ(hammer.call(ping, QDBus::Block, 60'000).type(), QDBusMessage::ReplyMessage)
      << "fracticon did not answer after the reads";
  QDBusConnection::disconnectFromBus("icon-hammer");
  const long after = resident_kib(app_->pid());

  EXPECT_GE(icons, kIcons) << "NewIcon stalled while another client read";
  EXPECT_GE(reads, kReads) << "the host's reads after NewIcon were not answered";
  EXPECT_GE(sent, kSent) << "the second client did not read as fast as meant";
  // Every one of its reads answered would be 19 KiB each: 190 MB for 10000.
  EXPECT_LT(during - before, 16 * 1024) << "KiB more memory while the client read";
  EXPECT_LT(after - before, 16 * 1024) << "KiB more memory after the client went";
  EXPECT_TRUE(watcher_->call_item("Activate", {0, 0})) << "a call after the flood went unanswered";
  expect_sigterm_ends_it();
}

// A flood of host announcements leaves fracticon's memory where it was, and the icon moves on
// after it: forged ones (sent to everyone or to fracticon alone) count for nothing, and the
// watcher's own look for new hosts once at a time, however many come while it looks.
TEST_F(TrayTest, AFloodOfHostAnnouncementsLeavesMemoryWhereItWas) {
  // The watcher's own announcements pause the icon (for 0.5 s here), once.
  std::vector<std::string> env = env_to_measure();
  env.push_back("FRACTICON_TEST_WAITS=host-quiet=500ms");
  ASSERT_NO_FATAL_FAILURE(start_registered({}, env));
  ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() >= 20; }, 10s));
  QDBusConnection stranger =
      QDBusConnection::connectToBus(QString::fromStdString(session_->address), "flooder");
  ASSERT_TRUE(stranger.isConnected());
  const QString path = "/StatusNotifierWatcher";
  const QString interface = "org.kde.StatusNotifierWatcher";
  const QString member = "StatusNotifierHostRegistered";
  const QDBusMessage to_everyone = QDBusMessage::createSignal(path, interface, member);
  const QDBusMessage to_fracticon =
      QDBusMessage::createTargetedSignal(watcher_->item(), path, interface, member);
  // Once fracticon has answered a call sent after the flood, it has read all of the flood.
  const QDBusMessage ping =
      QDBusMessage::createMethodCall(watcher_->item(), "/", "org.freedesktop.DBus.Peer", "Ping");
  constexpr int kSignals = 50'000;
  // What fracticon may keep of a flood (the old code kept 35 MB of each). AddressSanitizer's
  // allocator keeps freed blocks aside a while, even with the small quarantine: some 1.5 MiB of
  // any flood read with GCC 12's, 7.5 MiB with GCC 14's.
#ifdef __SANITIZE_ADDRESS__
  constexpr long kKeptKib = 16384;
#else
  constexpr long kKeptKib = 2048;
#endif
  struct Flood {
    const char* name;
    std::function<bool()> send_and_ping;
  };
  const Flood floods[] = {
      {"forged",
       [&] {
         bool sent = true;
         for (int n = 0; n < kSignals; ++n) {
           sent = stranger.send(n % 2 == 0 ? to_everyone : to_fracticon) && sent;
         }
         return sent &&
                stranger.call(ping, QDBus::Block, 60'000).type() == QDBusMessage::ReplyMessage;
       }},
      {"the watcher's own",
       [&] {
         return watcher_->announce_host(kSignals) &&
                watcher_->call("/", "org.freedesktop.DBus.Peer", "Ping", {}).type() ==
                    QDBusMessage::ReplyMessage;
       }},
  };
  const long before = resident_kib(app_->pid());
  ASSERT_GT(before, 0);
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    ASSERT_TRUE(flood.send_and_ping()) << "fracticon did not answer after the flood";
    // The icon moves on once what the flood started has ended (a host's pause among it).
    const int seen = watcher_->new_icons();
    EXPECT_TRUE(spin_until([&] { return watcher_->new_icons() >= seen + 40; }, 30s))
        << "the icon stood still after the flood";
    const long after = resident_kib(app_->pid());
    RecordProperty(flood.name, std::to_string(after - before) + " KiB more");
    EXPECT_LT(after - before, kKeptKib) << "KiB more memory after " << kSignals << " announcements";
  }
  QDBusConnection::disconnectFromBus("flooder");
  EXPECT_TRUE(watcher_->call_item("Activate", {0, 0})) << "a call after the floods went unanswered";
  expect_sigterm_ends_it();
}

// Readers that each keep several IconPixmap reads in flight (32 processes of their own) get one
// answer a frame each at most, and a host that reads after each NewIcon still gets every frame
// and its reads: one caller's backlog holds back nothing that others get.
TEST_F(TrayTest, GreedyIconReadersHoldBackNoOtherHost) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() >= 20; }, 10s));

  constexpr int kReaders = 32;
  const int seconds = 10;
  // They read for a second longer than the host counts, from before it starts to after it ends.
  std::vector<std::unique_ptr<Subprocess>> readers;
  for (int n = 0; n < kReaders; ++n) {
    const std::string log = (session_->scratch / ("greedy-" + std::to_string(n))).string();
    readers.push_back(std::make_unique<Subprocess>(
        std::vector<std::string>{FRACTICON_TRAY_HOST, "--greedy", watcher_->item().toStdString(),
                                 "6", std::to_string(seconds + 1)},
        session_->env(), log));
  }
  const int first_icon = watcher_->new_icons();
  int seen = first_icon, reads = 0;
  const auto start = std::chrono::steady_clock::now();
  spin_until(
      [&] {
        if (watcher_->new_icons() > seen) {
          seen = watcher_->new_icons();
          if (!watcher_->icon_pixmap().empty()) ++reads;
        }
        return std::chrono::steady_clock::now() >= start + std::chrono::seconds(seconds);
      },
      std::chrono::seconds(seconds + 1));
  const int icons = watcher_->new_icons() - first_icon;
  int fewest = std::numeric_limits<int>::max(), most = 0;
  for (int n = 0; n < kReaders; ++n) {
    std::optional<int> status;
    spin_until([&] { return (status = readers[n]->wait_for(0ms)).has_value(); }, 10s);
    const std::string output =
        testing::read_file((session_->scratch / ("greedy-" + std::to_string(n))).string());
    // The counts' line, wherever it stands among what Qt may have said first.
    const std::size_t counts = output.find("answers ");
    int answers = -1, refused = -1;
    ASSERT_NE(counts, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + counts, "answers %d refused %d", &answers, &refused), 2)
        << output;
    fewest = std::min(fewest, answers);
    most = std::max(most, answers);
  }

  const std::string told =
      " (" + std::to_string(icons) + " NewIcon in " + std::to_string(seconds) + " s, " +
      std::to_string(reads) + " of them read; each greedy reader got " + std::to_string(fewest) +
      " to " + std::to_string(most) + " answers in " + std::to_string(seconds + 1) + " s)";
  RecordProperty("figures", told);
  // 20 frames a second; 18 is what a loaded machine should still show.
  EXPECT_GE(icons, 18 * seconds) << "greedy readers slowed NewIcon" << told;
  EXPECT_GE(reads, icons / 2) << "the host's reads after NewIcon were slowed" << told;
  // At most one answer a frame each, and the reads held when they began.
  EXPECT_LE(most, 20 * (seconds + 1) + 10) << "a greedy reader got more than one a frame" << told;
  EXPECT_GT(fewest, 0) << "a greedy reader got no answer at all" << told;
  EXPECT_TRUE(watcher_->call_item("Activate", {0, 0}))
      << "a call after the readers went unanswered";
  expect_sigterm_ends_it();
}

// A socket that accepts connections and never says a word: a session bus that hangs (a stopped
// daemon, a wedged one).
class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& path) : path_(path) {
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ok_ = listener_ >= 0 &&
          ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener_, 64) == 0;
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 50) == 1) {
          const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection >= 0) {
            accepted_.push_back(connection);
            ++connections_;
          }
        }
      }
    });
  }
  ~SilentBus() {
    stop_ = true;
    acceptor_.join();
    for (int connection : accepted_) ::close(connection);
    if (listener_ >= 0) ::close(listener_);
    std::filesystem::remove(path_);
  }
  bool ok() const { return ok_; }
  std::string address() const { return "unix:path=" + path_.string(); }
  // How many connections it took.
  int connections() const { return connections_; }

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> accepted_;
  std::thread acceptor_;
};

// The window never waits on the tray: with a bus that never answers it comes up as without one,
// its icon moves (nothing of Qt's waits on the bus either), and a quit signal ends the program
// whenever it comes, at once or once the window is up.
TEST_F(TrayTest, ABusThatNeverAnswersHoldsUpNeitherTheWindowNorQuitting) {
  SilentBus silent(session_->scratch / "silent-bus");
  ASSERT_TRUE(silent.ok());
  std::vector<std::string> env = session_->env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + silent.address());  // the last one counts
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "signal at once" : "signal once the window is up");
    const int before = silent.connections();
    Subprocess app({FRACTICON_BINARY}, env, "/dev/null");
    if (at_once) {
      // Well into the start: it has connected to the bus, which does not answer.
      ASSERT_TRUE(spin_until([&] { return silent.connections() > before; }, 10s));
    } else {
      const unsigned long window = session_->icon_window(app.pid());
      ASSERT_NE(window, 0u) << "no window while the bus does not answer";
      EXPECT_TRUE(session_->wait_mapped(window, true));
      const std::vector<std::uint32_t> first = session_->window_icon(window);
      EXPECT_TRUE(spin_until([&] { return session_->window_icon(window) != first; }, 10s))
          << "the window's icon stood still while the bus does not answer";
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for(5s), std::optional<int>(0)) << "SIGTERM did not end it";
  }
}

// A bus that answers is left to Qt's own users of it too: its accessibility bridge connects (the
// only connection of a run without a tray icon).
TEST_F(TrayTest, ABusThatAnswersIsLeftToQt) {
  auto app = session_->fracticon({"--no-tray"});
  ASSERT_NE(session_->icon_window(app->pid()), 0u);
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(session_->address), "qt-check");
  const auto connections_of_app = [&] {
    int count = 0;
    for (const QString& name : bus.interface()->registeredServiceNames().value()) {
      if (name.startsWith(':') &&
          bus.interface()->servicePid(name).value() == static_cast<unsigned>(app->pid())) {
        ++count;
      }
    }
    return count;
  };
  EXPECT_TRUE(spin_until([&] { return connections_of_app() > 0; }, 10s))
      << "Qt never connected to a session bus that answers";
  QDBusConnection::disconnectFromBus("qt-check");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// At a frame rate below the tray's own, the item still registers within the 2 s that --tray
// waits for a tray, and stays: connecting and registering take round trips, not frames.
// Both rates at once, with the tray wait's default.
TEST_F(TrayTest, TrayOnlyAtALowFrameRateRegistersAndStays) {
  TestWatcher watcher(QString::fromStdString(session_->address));
  ASSERT_TRUE(watcher.ok());
  auto at_one = session_->fracticon({"--tray", "--fps", "1"});
  auto at_two = session_->fracticon({"--tray", "--fps", "2"});
  EXPECT_TRUE(spin_until([&] { return watcher.registrations() >= 2; }, 2s))
      << "not both registered within the wait for a tray";
  show_that_nothing_happens_for(2500ms);
  for (auto* app : {&at_one, &at_two}) {
    SCOPED_TRACE(app == &at_one ? "--fps 1" : "--fps 2");
    EXPECT_EQ((*app)->wait_for(0ms), std::nullopt) << "it gave up on a tray that had its icon";
    (*app)->signal(SIGTERM);
    EXPECT_EQ((*app)->wait_for(3s), std::optional<int>(0));
  }
}

// At one frame a second, calls are answered as they come, or (a caller's second read of the icon
// in a period) a period later, not with the next frame: ten calls in a row (the icon, the menu,
// which reads all properties, a ping), each sent when the last was answered, are all answered
// while at most a frame or two goes by (waiting for frames, six went by).
TEST_F(TrayTest, AtOneFrameASecondCallsAreAnsweredBetweenFrames) {
  ASSERT_NO_FATAL_FAILURE(start_registered({"--fps", "1"}));
  ASSERT_TRUE(spin_until([&] { return watcher_->new_icons() >= 1; }, 10s));
  const int before = watcher_->new_icons();
  for (int call = 0; call < 10; ++call) {
    SCOPED_TRACE(call);
    switch (call % 3) {
      case 0:
        EXPECT_FALSE(watcher_->icon_pixmap().empty());
        break;
      case 1:
        EXPECT_FALSE(watcher_->menu().empty());
        break;
      default:
        EXPECT_EQ(watcher_->call("/", "org.freedesktop.DBus.Peer", "Ping", {}).type(),
                  QDBusMessage::ReplyMessage);
    }
  }
  // The NewIcons that came meanwhile are all in once a call sent after them is answered.
  ASSERT_EQ(watcher_->call("/", "org.freedesktop.DBus.Peer", "Ping", {}).type(),
            QDBusMessage::ReplyMessage);
  QCoreApplication::processEvents();
  EXPECT_LE(watcher_->new_icons() - before, 2) << "frames went by while ten calls were answered";
  expect_sigterm_ends_it();
}

// A window nobody can see gets no icon: --tray makes none at start, and a preview hidden from the
// tray keeps the icon it had. Shown again, it is mapped with the latest frame as its icon, not the
// one it was hidden with (some desktops read the icon only when the window appears). The second
// program makes one frame a second, so that a stale icon would stay long enough to be seen.
TEST_F(TrayTest, APreviewNobodySeesGetsNoIconAndIsShownWithTheLatestFrame) {
  TestWatcher watcher(QString::fromStdString(session_->address));
  ASSERT_TRUE(watcher.ok());
  {
    auto app = session_->fracticon({"--tray"});
    ASSERT_TRUE(wait_for_registration(watcher));
    // Frames are made, each one to the tray alone.
    ASSERT_TRUE(spin_until([&] { return watcher.new_icons() >= 5; }, 10s));
    EXPECT_EQ(testing::wait_for_icon_window(session_->display, app->pid(), 0ms), 0u)
        << "--tray gave a window an icon before anything showed it";
    ASSERT_TRUE(watcher.call_item("Activate", {0, 0}));
    const unsigned long window = session_->icon_window(app->pid());
    ASSERT_NE(window, 0u) << "the preview shown from the tray has no icon";
    EXPECT_TRUE(session_->wait_mapped(window, true));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
  }
  auto app = session_->fracticon({"--fps", "1"});
  ASSERT_TRUE(wait_for_registration(watcher, 2));
  const unsigned long window = session_->icon_window(app->pid());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->wait_mapped(window, true));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(watcher.call_item("Activate", {0, 0}));
    ASSERT_TRUE(session_->wait_mapped(window, false));
    const auto hidden_with = testing::read_window_icon(session_->display, window);
    // Two frames made while it is hidden (each one to the tray too).
    const int seen = watcher.new_icons();
    ASSERT_TRUE(spin_until([&] { return watcher.new_icons() >= seen + 2; }, 10s));
    EXPECT_EQ(testing::read_window_icon(session_->display, window), hidden_with)
        << "the icon of a hidden window changed";
    ASSERT_TRUE(watcher.call_item("Activate", {0, 0}));
    ASSERT_TRUE(session_->wait_mapped(window, true));
    EXPECT_NE(testing::read_window_icon(session_->display, window), hidden_with)
        << "the window was shown with the icon it was hidden with";
  }
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// The tray icon is D-Bus only: with no display at all, on Qt's offscreen platform, it works alike.
TEST_F(TrayTest, TrayOnlyNeedsNoDisplay) {
  TestWatcher watcher(QString::fromStdString(session_->address));
  ASSERT_TRUE(watcher.ok());
  std::vector<std::string> env = session_->env();
  env.push_back("DISPLAY=");  // the last one counts
  Subprocess app({FRACTICON_BINARY, "--tray"}, env, "/dev/null");
  ASSERT_TRUE(wait_for_registration(watcher));
  ASSERT_TRUE(spin_until([&] { return watcher.new_icons() >= 5; }, 5s));
  std::set<std::vector<std::uint32_t>> frames;
  for (int read = 0; read < 3; ++read) {
    frames.insert(largest(watcher.icon_pixmap()));
    const int seen = watcher.new_icons();
    spin_until([&] { return watcher.new_icons() > seen; }, 5s);  // the next frame
  }
  EXPECT_GE(frames.size(), 2u) << "the tray icon stood still";
  EXPECT_TRUE(watcher.call_item("Activate", {0, 0}));
  EXPECT_EQ(app.wait_for(200ms), std::nullopt) << "showing the preview without a display ended it";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(3s), std::optional<int>(0));
}

TEST_F(TrayTest, NoTrayNeverRegisters) {
  TestWatcher watcher(QString::fromStdString(session_->address));
  ASSERT_TRUE(watcher.ok());
  auto app = session_->fracticon({"--no-tray"});
  ASSERT_NE(session_->icon_window(app->pid()), 0u);
  // The window icon is up, so a tray icon would have registered by now; give it a second more.
  show_that_nothing_happens_for(1s);
  EXPECT_EQ(watcher.registrations(), 0);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// Every case at once, each with the tray wait's default (2 s), which the line names.
TEST_F(TrayTest, TrayOnlyWithoutAHostEndsWithStatusOneAndOneLineThatSaysWhy) {
  struct Case {
    const char* name;
    std::string bus;  // DBUS_SESSION_BUS_ADDRESS
    std::string why;  // what the line says happened
  };
  SilentBus silent(session_->scratch / "silent-bus");
  ASSERT_TRUE(silent.ok());
  // A bus of its own for a watcher that never answers the registration.
  const std::filesystem::path deaf_folder = session_->scratch / "deaf-bus";
  std::filesystem::create_directories(deaf_folder);
  std::unique_ptr<Subprocess> deaf_bus;
  const std::string deaf_address = testing::start_session_bus(deaf_bus, deaf_folder);
  ASSERT_FALSE(deaf_address.empty());
  TestWatcher deaf(QString::fromStdString(deaf_address), false);
  ASSERT_TRUE(deaf.ok());
  const Case cases[] = {
      {"a bus without a watcher", session_->address, "no StatusNotifierItem watcher"},
      {"no bus", "unix:path=" + (session_->scratch / "no-bus").string(),
       "cannot connect to the session bus"},
      {"a watcher that never answers", deaf_address,
       "watcher on the session bus did not answer its registration"},
      {"a bus that never answers", silent.address(),
       "(the session bus at " + silent.address() + " did not answer"},
  };
  struct Run {
    std::string log;
    std::unique_ptr<Subprocess> app;
    std::optional<int> status;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    std::vector<std::string> env = session_->env();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + c.bus);  // the last one counts
    const std::string log =
        (session_->scratch / ("no-host-" + std::to_string(runs.size()) + ".log")).string();
    runs.push_back({log,
                    std::make_unique<Subprocess>(
                        std::vector<std::string>{FRACTICON_BINARY, "--tray"}, env, log),
                    std::nullopt});
  }
  spin_until(
      [&] {
        return std::all_of(runs.begin(), runs.end(), [](Run& run) {
          return (run.status = run.app->wait_for(0ms)).has_value();
        });
      },
      20s);
  for (std::size_t n = 0; n < runs.size(); ++n) {
    SCOPED_TRACE(cases[n].name);
    EXPECT_EQ(runs[n].status, std::optional<int>(1));
    const std::string output = testing::read_file(runs[n].log);
    EXPECT_TRUE(testing::is_one_line_starting_with(output, "fracticon: "));
    EXPECT_NE(output.find("no system tray took the icon within 2 s"), std::string::npos) << output;
    EXPECT_NE(output.find(cases[n].why), std::string::npos) << output;
  }
}

// The real thing: xfce4-panel with only its system tray, its settings in a private home.
TEST(TrayHost, XfcePanelShowsTheLiveFrame) {
  if (testing::run_and_read("command -v xfce4-panel").empty()) {
    GTEST_SKIP() << "xfce4-panel is not installed (package xfce4-panel)";
  }
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("fracticon-xfce-" + std::to_string(::getpid()));
  const std::filesystem::path channels = home / ".config/xfce4/xfconf/xfce-perchannel-xml";
  std::filesystem::create_directories(channels);
  std::filesystem::copy_file(XFCE_PANEL_CONFIG, channels / "xfce4-panel.xml");
  const std::vector<std::string> private_home{
      "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(), "NO_AT_BRIDGE=1"};
  struct RemoveHome {
    std::filesystem::path path;
    ~RemoveHome() { std::filesystem::remove_all(path); }
  } remove_home{home};
  Session session;
  ASSERT_TRUE(session.start("xfce", private_home));

  auto panel = std::make_unique<Subprocess>(
      std::vector<std::string>{"xfce4-panel", "--disable-wm-check"}, session.env(private_home),
      (session.scratch / "panel.log").string());
  // The systray plugin is the watcher: once it owns the name, the tray is up.
  const QString address = QString::fromStdString(session.address);
  QDBusConnection bus = QDBusConnection::connectToBus(address, "xfce-check");
  const bool up =
      spin_until(
          [&] {
            return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value() ||
                   panel->wait_for(0ms).has_value();
          },
          20s) &&
      !panel->wait_for(0ms).has_value();
  QDBusConnection::disconnectFromBus("xfce-check");
  if (!up) {
    GTEST_SKIP() << "xfce4-panel did not start a tray here: "
                 << testing::read_file((session.scratch / "panel.log").string());
  }

  // The panel's strip along the top of the screen.
  const auto strip = [&] { return testing::grab_screen(session.display, 0, 0, 1024, 40); };
  show_that_nothing_happens_for(1s);  // the panel settles
  const auto empty = strip();
  show_that_nothing_happens_for(500ms);
  ASSERT_EQ(strip(), empty) << "the empty panel changes by itself; nothing to tell from it";

  auto app = session.fracticon({"--tray"}, (session.scratch / "fracticon.log").string());
  ASSERT_TRUE(spin_until([&] { return strip() != empty; }, 15s))
      << "no tray icon appeared in the panel";
  std::set<std::vector<char>> seen;
  EXPECT_TRUE(spin_until(
      [&] {
        seen.insert(strip());
        return seen.size() >= 3;
      },
      10s))
      << "the tray icon did not change";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
  panel->signal(SIGTERM);
  panel->wait_for(3s);
}

}  // namespace
}  // namespace fracticon

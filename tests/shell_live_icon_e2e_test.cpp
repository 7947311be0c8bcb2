// fracticon's live icon for GNOME Shell's extension, as the extension and the bus see it: on a
// private X server and session bus, test subscribers take the frames, dbus-monitor sees every Frame
// that crosses the bus, and a stand-in GNOME Shell answers the start-up's questions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/live_icon_peers.h"
#include "support/sni_watcher.h"
#include "support/subprocess.h"
#include "support/x_server.h"
#include "support/x_window.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
using testing::LiveIconClient;
using testing::spin_until;
using testing::StandInShell;
using testing::Subprocess;

constexpr int kSide = 128;

// A private X server and session bus, and a scratch folder for the logs.
struct Session {
  std::unique_ptr<testing::XServer> x_server;
  std::unique_ptr<Subprocess> bus;
  std::string display, address;
  std::filesystem::path scratch;

  bool start() {
    x_server = std::make_unique<testing::XServer>();
    if (x_server->display().empty()) return false;
    display = x_server->display();
    scratch = std::filesystem::temp_directory_path() / ("fracticon-live-icon-" + display.substr(1));
    std::filesystem::create_directories(scratch);
    address = testing::start_session_bus(bus, scratch);
    return !address.empty();
  }
  ~Session() {
    bus.reset();
    x_server.reset();
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
  }

  std::unique_ptr<Subprocess> fracticon(const std::vector<std::string>& options,
                                        const std::string& log,
                                        const std::vector<std::string>& more = {}) const {
    std::vector<std::string> argv{FRACTICON_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> env{"DISPLAY=" + display,
                                 "XDG_RUNTIME_DIR=" + x_server->runtime_dir(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + address,
                                 "QT_QPA_PLATFORM=",
                                 "WAYLAND_DISPLAY=",
                                 "XDG_CURRENT_DESKTOP="};
    env.insert(env.end(), more.begin(), more.end());
    return std::make_unique<Subprocess>(argv, env, log);
  }
};

// Every Frame signal that crosses the bus, as dbus-monitor sees it: its sender and destination.
class FrameMonitor {
 public:
  FrameMonitor(const Session& session, LiveIconClient& pinger) {
    log_ = (session.scratch / "monitor.log").string();
    std::filesystem::remove(log_);
    monitor_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-monitor", "--address", session.address, "--profile",
                                 "type='signal',member='Frame'", "type='signal',member='Ping'"},
        std::vector<std::string>{}, log_);
    // It sees everything from the moment it sees a signal sent after it started.
    ready_ = spin_until(
        [&] {
          pinger.bus().send(QDBusMessage::createSignal("/", "org.fracticon.Test", "Ping"));
          return testing::read_file(log_).find("\tPing\n") != std::string::npos;
        },
        10s);
  }
  bool ready() const { return ready_; }

  // The destination of each Frame seen so far ("<none>" for one sent to everybody).
  std::vector<std::string> destinations() const {
    std::vector<std::string> out;
    std::istringstream lines(testing::read_file(log_));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream columns(line);
      for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
      if (fields.size() == 8 && fields[0] == "sig" && fields[7] == "Frame") {
        out.push_back(fields[4]);
      }
    }
    return out;
  }

 private:
  std::string log_;
  std::unique_ptr<Subprocess> monitor_;
  bool ready_ = false;
};

// The window icon's straight words as the R, G, B, A bytes a Frame carries.
std::vector<std::uint8_t> as_rgba(const std::vector<std::uint32_t>& icon) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 2; i < icon.size(); ++i) {
    const std::uint32_t word = icon[i];
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                  static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 24)});
  }
  return bytes;
}

class ShellLiveIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new Session;
    ASSERT_TRUE(session_->start()) << "no private X server or session bus";
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // fracticon (with `options` and `env`), once its live icon owns its name and its window has an
  // icon.
  void start(const std::vector<std::string>& options = {},
             const std::vector<std::string>& env = {}) {
    app_ = session_->fracticon(options, (session_->scratch / "fracticon.log").string(), env);
    name_ = QStringLiteral("org.fracticon.LiveIcon.pid%1").arg(app_->pid());
    observer_ = std::make_unique<LiveIconClient>(QString::fromStdString(session_->address));
    ASSERT_TRUE(observer_->ok());
    ASSERT_TRUE(spin_until(
        [&] { return observer_->bus().interface()->isServiceRegistered(name_).value(); }, 15s))
        << "fracticon never took " << name_.toStdString();
    window_ = testing::wait_for_icon_window(session_->display, app_->pid());
    ASSERT_NE(window_, 0u);
  }

  std::unique_ptr<LiveIconClient> client() {
    auto made = std::make_unique<LiveIconClient>(QString::fromStdString(session_->address));
    EXPECT_TRUE(made->ok());
    return made;
  }

  std::vector<std::uint32_t> window_icon() const {
    return testing::read_window_icon(session_->display, window_);
  }

  // The window icon changes `times` times: frames are being made.
  bool frames_go_by(int times) {
    std::vector<std::uint32_t> last = window_icon();
    return spin_until(
        [&] {
          const std::vector<std::uint32_t> now = window_icon();
          if (now != last) {
            last = now;
            --times;
          }
          return times <= 0;
        },
        15s);
  }

  // Whether `method` of the live icon answers `client` without an error.
  bool answers(LiveIconClient& caller, const QString& method, const QVariantList& arguments = {}) {
    return caller.call(name_, method, arguments).type() == QDBusMessage::ReplyMessage;
  }

  void expect_sigterm_ends_it() {
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_for(5s), std::optional<int>(0));
  }

  static Session* session_;
  std::unique_ptr<Subprocess> app_;
  std::unique_ptr<LiveIconClient> observer_;
  QString name_;
  unsigned long window_ = 0;
};
Session* ShellLiveIconTest::session_ = nullptr;

TEST_F(ShellLiveIconTest, FramesGoToSubscribersAloneOneAtATimeAsTheWindowIconsStraightPixels) {
  ASSERT_NO_FATAL_FAILURE(start());
  FrameMonitor monitor(*session_, *observer_);
  ASSERT_TRUE(monitor.ready()) << "dbus-monitor never saw the bus";

  // Nobody subscribed: frames are made, and none crosses the bus.
  ASSERT_TRUE(frames_go_by(5));
  EXPECT_EQ(monitor.destinations().size(), 0u) << "frames sent while nobody subscribed";

  // A subscriber gets the newest frame at once, and no other until it says Ready however many go
  // by; the observer, listening for Frame from anyone, gets none.
  auto subscriber = client();
  ASSERT_TRUE(answers(*subscriber, "Subscribe"));
  ASSERT_TRUE(spin_until([&] { return subscriber->frames() >= 1; }, 5s)) << "no frame";
  ASSERT_TRUE(frames_go_by(5));
  EXPECT_EQ(subscriber->frames(), 1) << "more than one frame on its way before Ready";
  EXPECT_EQ(subscriber->width, kSide);
  EXPECT_EQ(subscriber->height, kSide);
  ASSERT_EQ(subscriber->pixels.size(), std::size_t(kSide) * kSide * 4);

  // Each Ready brings one frame, a new one each time, and the frames are the window icon's
  // straight pixels byte for byte: read one, then the other, until both stand at one frame (the
  // animation moves on every 50 ms).
  int same_frame = 0, rounds = 0;
  std::set<std::vector<std::uint8_t>> frames{subscriber->pixels};
  for (; rounds < 100 && (rounds < 10 || same_frame == 0); ++rounds) {
    const int before = subscriber->frames();
    bool answered = false;
    subscriber->call_async(name_, "Ready", &answered);
    ASSERT_TRUE(spin_until([&] { return answered && subscriber->frames() > before; }, 5s))
        << "Ready brought no frame";
    ASSERT_EQ(subscriber->frames(), before + 1) << "Ready brought more than one frame";
    frames.insert(subscriber->pixels);
    same_frame += subscriber->pixels == as_rgba(window_icon()) ? 1 : 0;
  }
  EXPECT_GT(same_frame, 0) << "no frame was ever the window icon's straight pixels";
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(rounds) + 1)
      << "a Ready brought a frame that came before";

  // Every Frame that crossed the bus went to the subscriber and nobody else.
  EXPECT_TRUE(spin_until(
      [&] {
        return monitor.destinations().size() == static_cast<std::size_t>(subscriber->frames());
      },
      5s))
      << "dbus-monitor saw " << monitor.destinations().size() << " frames, the subscriber got "
      << subscriber->frames();
  const std::vector<std::string> destinations = monitor.destinations();
  for (const std::string& destination : destinations) {
    EXPECT_EQ(destination, subscriber->unique_name().toStdString());
  }
  EXPECT_EQ(observer_->frames(), 0) << "a frame reached a connection that did not subscribe";

  // Unsubscribe: its Ready brings nothing more, and nothing crosses the bus.
  ASSERT_TRUE(answers(*subscriber, "Unsubscribe"));
  const std::size_t sent = monitor.destinations().size();
  ASSERT_TRUE(answers(*subscriber, "Ready"));
  ASSERT_TRUE(frames_go_by(5));
  EXPECT_EQ(monitor.destinations().size(), sent) << "frames after Unsubscribe";
  expect_sigterm_ends_it();
}

TEST_F(ShellLiveIconTest, SubscribersAreBoundedAndOneThatLeavesTheBusIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::unique_ptr<LiveIconClient>> subscribers;
  for (int i = 0; i < 8; ++i) {
    subscribers.push_back(client());
    ASSERT_TRUE(answers(*subscribers.back(), "Subscribe")) << i;
  }
  // Subscribing again changes nothing; a ninth is refused.
  ASSERT_TRUE(answers(*subscribers.front(), "Subscribe"));
  auto ninth = client();
  const QDBusMessage refused = ninth->call(name_, "Subscribe");
  EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");

  // One leaves the bus: its place is free as soon as fracticon hears of it.
  subscribers.front()->leave();
  EXPECT_TRUE(spin_until([&] { return answers(*ninth, "Subscribe"); }, 10s))
      << "the place of a subscriber that left the bus was never freed";
  EXPECT_TRUE(spin_until([&] { return ninth->frames() >= 1; }, 5s));
  expect_sigterm_ends_it();
}

TEST_F(ShellLiveIconTest, ACallerCanNeitherSendFramesElsewhereNorCallWithArguments) {
  ASSERT_NO_FATAL_FAILURE(start());
  FrameMonitor monitor(*session_, *observer_);
  ASSERT_TRUE(monitor.ready()) << "dbus-monitor never saw the bus";
  auto hostile = client();
  // Arguments that might name another destination are refused, and subscribe nobody.
  const QString victim = observer_->unique_name();
  for (const char* method : {"Subscribe", "Ready", "Unsubscribe"}) {
    const QDBusMessage reply = hostile->call(name_, method, {victim});
    EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << method;
  }
  // Ready without a subscription, and an unknown method, bring nothing either.
  EXPECT_TRUE(answers(*hostile, "Ready"));
  EXPECT_EQ(hostile->call(name_, "SubscribeFor", {victim}).errorName(),
            "org.freedesktop.DBus.Error.UnknownMethod");
  ASSERT_TRUE(frames_go_by(5));
  EXPECT_EQ(monitor.destinations().size(), 0u);
  EXPECT_EQ(observer_->frames(), 0);
  EXPECT_EQ(hostile->frames(), 0);

  // Subscribed, the frames go to the caller itself and nowhere else.
  ASSERT_TRUE(answers(*hostile, "Subscribe"));
  ASSERT_TRUE(spin_until([&] { return hostile->frames() >= 1; }, 5s));
  for (const std::string& destination : monitor.destinations()) {
    EXPECT_EQ(destination, hostile->unique_name().toStdString());
  }
  EXPECT_EQ(observer_->frames(), 0);
  expect_sigterm_ends_it();
}

// The start-up's line where GNOME Shell 45 or later runs without the extension enabled.
class ExtensionLineTest : public ShellLiveIconTest {
 protected:
  // fracticon with `options` and `env` beside `shell`, once it has read the shell's answers: the
  // stand-in asks fracticon something after it answered, and fracticon answers in order.
  std::string line_beside(StandInShell& shell, const std::vector<std::string>& options,
                          const std::vector<std::string>& env = {"XDG_CURRENT_DESKTOP=GNOME"},
                          int asks_to_wait_for = 1) {
    const std::string log = (session_->scratch / "fracticon.log").string();
    app_ = session_->fracticon(options, log, env);
    name_ = QStringLiteral("org.fracticon.LiveIcon.pid%1").arg(app_->pid());
    EXPECT_TRUE(spin_until([&] { return shell.version_reads() >= 1; }, 15s))
        << "ShellVersion never read";
    if (asks_to_wait_for > 0) {
      EXPECT_TRUE(spin_until([&] { return shell.extension_asks() >= asks_to_wait_for; }, 15s))
          << "GetExtensionInfo never called";
    }
    // A round trip from the shell's own connection: fracticon has read everything before it.
    EXPECT_TRUE(spin_until(
        [&] {
          QDBusMessage ready = QDBusMessage::createMethodCall(name_, "/org/fracticon/LiveIcon",
                                                              "org.fracticon.LiveIcon1", "Ready");
          return shell.bus().call(ready, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        },
        15s));
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_for(5s), std::optional<int>(0));
    return testing::read_file(log);
  }
};

TEST_F(ExtensionLineTest, GnomeShell45AndLaterWithoutTheExtensionEnabledGetOneLine) {
  const QString address = QString::fromStdString(session_->address);
  {
    StandInShell shell(address, "48.7", std::nullopt);
    ASSERT_TRUE(shell.ok());
    const std::string out = line_beside(shell, {});
    EXPECT_EQ(out,
              "fracticon: GNOME Shell 48 shows a generic icon for fracticon; for the live one "
              "install fracticon's extension live-icon@fracticon and enable it: gnome-extensions "
              "enable live-icon@fracticon (on Wayland, log out and in first)\n");
  }
  {
    StandInShell shell(address, "45.0", 2);  // installed, disabled
    ASSERT_TRUE(shell.ok());
    EXPECT_EQ(line_beside(shell, {}),
              "fracticon: GNOME Shell 45 shows a generic icon for fracticon; for the live one "
              "enable its extension: gnome-extensions enable live-icon@fracticon (on Wayland, log "
              "out and in first if it is new)\n");
  }
}

TEST_F(ExtensionLineTest, NoLineWhereItIsEnabledOnOlderShellsElsewhereOrWithTray) {
  const QString address = QString::fromStdString(session_->address);
  {
    SCOPED_TRACE("enabled");
    StandInShell shell(address, "48.7", 1);
    ASSERT_TRUE(shell.ok());
    EXPECT_EQ(line_beside(shell, {}), "");
  }
  {
    SCOPED_TRACE("GNOME Shell 43, which shows the window's own icon: not even asked");
    StandInShell shell(address, "43.9", std::nullopt);
    ASSERT_TRUE(shell.ok());
    EXPECT_EQ(line_beside(shell, {}, {"XDG_CURRENT_DESKTOP=GNOME"}, 0), "");
    EXPECT_EQ(shell.extension_asks(), 0);
  }
  {
    SCOPED_TRACE("Ubuntu's GNOME session, enabled");
    StandInShell shell(address, "46.0", 1);
    ASSERT_TRUE(shell.ok());
    EXPECT_EQ(line_beside(shell, {}, {"XDG_CURRENT_DESKTOP=ubuntu:GNOME"}), "");
  }
}

TEST_F(ExtensionLineTest, OutsideGnomeAndWithTrayTheShellIsNotAsked) {
  const QString address = QString::fromStdString(session_->address);
  for (const auto& [options, env] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "XDG_CURRENT_DESKTOP=KDE"}, {{"--tray"}, "XDG_CURRENT_DESKTOP=GNOME"}}) {
    SCOPED_TRACE(env);
    StandInShell shell(address, "48.7", std::nullopt);
    ASSERT_TRUE(shell.ok());
    const std::string log = (session_->scratch / "fracticon.log").string();
    app_ = session_->fracticon(options, log, {env});
    name_ = QStringLiteral("org.fracticon.LiveIcon.pid%1").arg(app_->pid());
    // Its live icon answers (it is up and has read what came), and the shell was asked nothing.
    ASSERT_TRUE(spin_until(
        [&] {
          QDBusMessage ready = QDBusMessage::createMethodCall(name_, "/org/fracticon/LiveIcon",
                                                              "org.fracticon.LiveIcon1", "Ready");
          return shell.bus().call(ready, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        },
        15s));
    // A call fracticon made before its answer waits in Qt's queue: let it be handled first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.version_reads(), 0);
    // --tray without a tray on the bus ends with status 1 after a while: either way it ends.
    app_->signal(SIGTERM);
    EXPECT_TRUE(app_->wait_for(5s).has_value());
    EXPECT_EQ(testing::read_file(log).find("GNOME Shell"), std::string::npos);
  }
}

TEST_F(ExtensionLineTest, AShellThatNeverAnswersHoldsUpNothing) {
  StandInShell shell(QString::fromStdString(session_->address), "48.7", std::nullopt, false);
  ASSERT_TRUE(shell.ok());
  ASSERT_NO_FATAL_FAILURE(start({}, {"XDG_CURRENT_DESKTOP=GNOME"}));
  ASSERT_TRUE(spin_until([&] { return shell.extension_asks() >= 1; }, 15s));
  // Asked and never answered: the frames go on, and quitting is as quick as ever.
  EXPECT_TRUE(frames_go_by(5));
  expect_sigterm_ends_it();
}

}  // namespace
}  // namespace fracticon

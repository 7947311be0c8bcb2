// fracticon started the way a hostile or unusual environment starts it: closed or full standard
// descriptors, signals ignored by the parent, Qt platforms that cannot work, an X server that goes
// away or has only 256 colours. Each must end (or go on) with the right status and one clear line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// Runs `script` with sh, $0 being fracticon, in `folder`; stdout and stderr go to `log` unless the
// script redirects them.
std::unique_ptr<Subprocess> start(const std::string& script, const std::string& log,
                                  std::vector<std::string> env = {},
                                  const std::string& folder = ".") {
  return std::make_unique<Subprocess>(
      std::vector<std::string>{"sh", "-c", "cd \"$1\" && " + script, FRACTICON_BINARY, folder},
      std::move(env), log);
}

int lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Whether `pid` has a window on `display` within 15 s.
bool has_window(const std::string& display, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!testing::run_and_read("DISPLAY=" + display + " xdotool search --pid " +
                               std::to_string(pid) + " 2>/dev/null")
             .empty()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Whether the window icon of `pid`'s window on `display` changes `times` times within 15 s: frames
// are made and reach the X server.
bool icon_changes(const std::string& display, pid_t pid, int times = 3) {
  const unsigned long window = testing::wait_for_icon_window(display, pid);
  if (window == 0) return false;
  std::vector<std::uint32_t> last = testing::read_window_icon(display, window);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (times > 0 && std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::uint32_t> now = testing::read_window_icon(display, window);
    if (now != last) {
      last = now;
      --times;
    }
  }
  return times <= 0;
}

// Whether `pid` runs fracticon with its quit signals caught (its handlers are in place), within
// 15 s.
bool catches_quit_signals(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string status = testing::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("SigCgt:");
    const bool fracticon = std::filesystem::equivalent(
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"), FRACTICON_BINARY);
    if (fracticon && at != std::string::npos &&
        (std::stoull(status.substr(at + 7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// fracticon with its default way out on `server`.
std::unique_ptr<Subprocess> start_on(const testing::XServer& server, const std::string& log) {
  return start("exec \"$0\"", log,
               {"DISPLAY=" + server.display(), "XDG_RUNTIME_DIR=" + server.runtime_dir(),
                "QT_QPA_PLATFORM="});
}

TEST(StartupStreams, OutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    const char* script;
    std::string message;
  };
  const Case cases[] = {
      {"exec \"$0\" --help >/dev/full", "cannot write to standard output: No space left on device"},
      {"exec \"$0\" --version >/dev/full", "cannot write to standard output"},
      {"exec \"$0\" --help >&-", "cannot write to standard output: it is closed"},
      {"exec \"$0\" --record - --frames 1 >&-", "cannot record to '-': standard output is closed"},
      {"exec \"$0\" --record - --frames 1 <&- >&-",
       "cannot record to '-': standard output is closed"},
  };
  testing::ScratchFolder scratch{"fracticon-start"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string log = scratch.file("log");
    auto app = start(c.script, log, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(app->wait_for(10s), std::optional<int>(1));
    const std::string output = testing::read_file(log);
    EXPECT_TRUE(testing::is_one_line_starting_with(output, "fracticon: " + c.message));
  }
}

// A library that writes a warning "to standard error" must not write it into the X connection,
// which would take descriptor 2 if it were left closed.
TEST(StartupStreams, ClosedStandardErrorIsNotTakenByTheXConnection) {
  testing::XServer server;
  ASSERT_FALSE(server.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  auto app = start("exec \"$0\" 2>&-", scratch.file("log"),
                   {"DISPLAY=" + server.display(), "XDG_RUNTIME_DIR=" + server.runtime_dir(),
                    "QT_QPA_PLATFORM=", "FONTCONFIG_FILE=/nonexistent"});
  ASSERT_TRUE(has_window(server.display(), app->pid()));
  // Frames are made: the fonts were looked for, and whatever fontconfig said went nowhere.
  EXPECT_TRUE(icon_changes(server.display(), app->pid()));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
}

// The variable that shortens the waits for tests: a mistake in it is a usage error, whatever the
// run would have done.
TEST(StartupWaits, AWrongTestWaitsValueIsAUsageErrorInOneLine) {
  testing::ScratchFolder scratch{"fracticon-start"};
  for (const char* script : {"exec \"$0\"", "exec \"$0\" --record x.gif --frames 1"}) {
    SCOPED_TRACE(script);
    const std::string log = scratch.file("log");
    auto app = start(script, log, {"DISPLAY=", "FRACTICON_TEST_WAITS=tray=1s,desplay=1s"},
                     scratch.path().string());
    EXPECT_EQ(app->wait_for(10s), std::optional<int>(2));
    EXPECT_TRUE(testing::is_one_line_starting_with(
        testing::read_file(log),
        "fracticon: FRACTICON_TEST_WAITS is 'tray=1s,desplay=1s': no wait is called 'desplay'"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "x.gif"));
  }
}

// nohup and the like: a signal the parent ignored stays ignored, so the run outlives its terminal.
TEST(StartupSignals, SignalsIgnoredAtStartStayIgnored) {
  for (const char* name : {"HUP", "INT"}) {
    SCOPED_TRACE(name);
    testing::ScratchFolder scratch{"fracticon-start"};
    const std::string log = scratch.file("log");
    auto app =
        start(std::string("trap '' ") + name + "; exec \"$0\" --record x.gif --frames 400000", log,
              {}, scratch.path().string());
    ASSERT_TRUE(catches_quit_signals(app->pid()));
    app->signal(std::string(name) == "HUP" ? SIGHUP : SIGINT);
    EXPECT_EQ(app->wait_for(500ms), std::nullopt) << "ended by an ignored signal";
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_for(5s), std::optional<int>(1));
    EXPECT_EQ(testing::read_file(log), "fracticon: recording interrupted; nothing written\n");
  }
}

TEST(StartupQt, APlatformThatCannotShowTheIconIsNamed) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> message_has;
  };
  const Case cases[] = {
      {{"QT_QPA_PLATFORM=bogus", "DISPLAY=:4711"},
       {"fracticon: Qt has no platform plugin \"bogus\"", "xcb"}},
      // Wayland: the compositor must be there to say whether it takes toplevel icons
      // (wayland_e2e_tests run the compositors that do and do not).
      {{"QT_QPA_PLATFORM=wayland", "DISPLAY=:4711", "WAYLAND_DISPLAY=wl-4711"},
       {"fracticon: cannot connect to the Wayland display 'wl-4711' (WAYLAND_DISPLAY)"}},
      {{"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=wayland-4711"},
       {"fracticon: cannot connect to the Wayland display 'wayland-4711'"}},
      // Platforms that start, but show nothing on a desktop (or abort while starting).
      {{"QT_QPA_PLATFORM=offscreen", "DISPLAY=:4711"},
       {"Qt's platform 'offscreen' (QT_QPA_PLATFORM) shows no window on a desktop", "--record"}},
      {{"QT_QPA_PLATFORM=minimal", "DISPLAY=:4711"}, {"Qt's platform 'minimal'"}},
      {{"QT_QPA_PLATFORM=linuxfb", "DISPLAY=:4711"}, {"Qt's platform 'linuxfb'"}},
      // Scale factors that Qt takes and cannot draw with.
      {{"QT_SCALE_FACTOR=-1", "QT_QPA_PLATFORM=", "DISPLAY=:4711"},
       {"QT_SCALE_FACTOR is '-1'", "above 0"}},
      {{"QT_SCALE_FACTOR=-0.5", "QT_QPA_PLATFORM=", "DISPLAY=:4711"},
       {"QT_SCALE_FACTOR is '-0.5'"}},
  };
  testing::ScratchFolder scratch{"fracticon-start"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.front());
    const std::string log = scratch.file("log");
    auto app = start("exec \"$0\"", log, c.env);
    EXPECT_EQ(app->wait_for(10s), std::optional<int>(1));
    const std::string output = testing::read_file(log);
    EXPECT_TRUE(testing::is_one_line_starting_with(output, "fracticon: "));
    for (const std::string& part : c.message_has) {
      EXPECT_NE(output.find(part), std::string::npos) << output;
    }
  }
}

TEST(StartupQt, LosingTheXServerIsOneLine) {
  testing::XServer server;
  ASSERT_FALSE(server.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  const std::string log = scratch.file("log");
  auto app = start_on(server, log);
  ASSERT_TRUE(has_window(server.display(), app->pid()));
  server.kill();
  EXPECT_EQ(app->wait_for(5s), std::optional<int>(1));
  const std::string output = testing::read_file(log);
  EXPECT_EQ(output, "fracticon: lost the connection to the X display \"" + server.display() +
                        "\" (the X server ended or closed the connection)\n");
}

TEST(StartupQt, AnEightBitScreenGetsOneWarningNotOneAFrame) {
  testing::XServer server("800x600x8");
  ASSERT_FALSE(server.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  const std::string log = scratch.file("log");
  auto app = start_on(server, log);
  ASSERT_TRUE(has_window(server.display(), app->pid()));
  ASSERT_TRUE(
      testing::wait_for_output(log, "fracticon: warning: the preview cannot be drawn", *app))
      << testing::read_file(log);
  // Twenty frames more, none of which may warn again.
  EXPECT_TRUE(icon_changes(server.display(), app->pid(), 20));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
  const std::string output = testing::read_file(log);
  EXPECT_EQ(lines(output), 1) << output;
  EXPECT_NE(output.find("fracticon: warning: the preview cannot be drawn"), std::string::npos)
      << output;
}

// A display whose server never answers a new connection: a socket of our own in the X socket
// folder that takes connections and never reads them. Its display name is empty when no free
// display number was found.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 4000 + ::getpid() % 1000; number < 6000 && display_.empty(); ++number) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 16) == 0) {
        fd_ = fd;
        path_ = path;
        display_ = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string display_;
};

// An X server that hangs: Xvfb, stopped (SIGSTOP) once it is up; it goes on when this goes.
class StoppedXServer {
 public:
  StoppedXServer() {
    const std::string number = testing::start_and_read_line(
        process_, {"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset"});
    if (number.empty()) return;
    display_ = ":" + number;
    process_->signal(SIGSTOP);
  }
  ~StoppedXServer() {
    if (process_) process_->signal(SIGCONT);
  }
  StoppedXServer(const StoppedXServer&) = delete;
  StoppedXServer& operator=(const StoppedXServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Subprocess> process_;
  std::string display_;
};

// A display that never answers: a quit signal ends the waiting start at once, as it ends a running
// program (status 0, nothing said); left alone, the start gives up in one line naming the display.
TEST(StartupX, ADisplayThatNeverAnswersEndsTheStartOneWayOrTheOther) {
  SilentDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free display number for a socket of our own";
  StoppedXServer stopped;
  ASSERT_FALSE(stopped.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  // Every start at once: each signalled one while it waits for its display, and one of each left
  // alone to give up by itself.
  struct Start {
    std::string display;
    int signal_number;  // 0: left alone
    std::string log;
    std::unique_ptr<Subprocess> app;
  };
  std::vector<Start> starts;
  const auto start_each = [&](std::initializer_list<int> signal_numbers) {
    for (const std::string& display : {silent.display(), stopped.display()}) {
      for (const int signal_number : signal_numbers) {
        const std::string log = scratch.file("log-" + std::to_string(starts.size()));
        // Left alone, the wait runs out: 0.3 s here. The signalled ones have the default 10 s.
        const std::vector<std::string> env{
            "DISPLAY=" + display, "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=" + scratch.path().string(),
            std::string("FRACTICON_TEST_WAITS=") + (signal_number == 0 ? "display=300ms" : "")};
        starts.push_back({display, signal_number, log, start("exec \"$0\" --no-tray", log, env)});
      }
    }
  };
  // The signalled ones first, well into the start: each one's connection waits for its server to
  // take it. Then the ones left alone, which give up by themselves meanwhile.
  start_each({SIGTERM, SIGINT, SIGHUP});
  for (const std::string& display : {silent.display(), stopped.display()}) {
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (testing::pending_connections(socket) < 3 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_GE(testing::pending_connections(socket), 3)
        << "not every signalled start connected to " << display;
  }
  start_each({0});
  for (Start& s : starts) {
    if (s.signal_number != 0) s.app->signal(s.signal_number);
  }
  for (Start& s : starts) {
    SCOPED_TRACE(s.display + ", signal " + std::to_string(s.signal_number));
    EXPECT_EQ(s.app->wait_for(60s), std::optional<int>(s.signal_number != 0 ? 0 : 1));
    const std::string output = testing::read_file(s.log);
    if (s.signal_number != 0) {
      EXPECT_EQ(output, "");
    } else {
      EXPECT_TRUE(testing::is_one_line_starting_with(
          output,
          "fracticon: the X display \"" + s.display + "\" does not answer: no reply within 0.3 s"));
    }
  }
}

// The limit on open files: a soft limit too low is raised to the hard one, and a hard limit too
// low is one line naming it.
TEST(StartupDescriptors, ALowLimitIsRaisedOrNamed) {
  testing::XServer server;
  ASSERT_FALSE(server.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  const std::vector<std::string> env{"DISPLAY=" + server.display(),
                                     "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=" + server.runtime_dir()};
  for (const char* script : {"ulimit -n 9; exec \"$0\" --no-tray",
                             "ulimit -n 7; exec \"$0\" --record x.gif --frames 3"}) {
    SCOPED_TRACE(script);
    const std::string log = scratch.file("log");
    auto app = start(script, log, env, scratch.path().string());
    EXPECT_EQ(app->wait_for(20s), std::optional<int>(1));
    const std::string output = testing::read_file(log);
    EXPECT_TRUE(testing::is_one_line_starting_with(
        output, "fracticon: too few file descriptors: the limit on open files (ulimit -n) is "));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "x.gif"));
  }

  // The soft limit alone is low: raised, and the runs go as ever.
  {
    const std::string log = scratch.file("log");
    auto app = start("ulimit -Sn 6; exec \"$0\" --record x.gif --frames 3", log, env,
                     scratch.path().string());
    EXPECT_EQ(app->wait_for(30s), std::optional<int>(0));
    EXPECT_EQ(testing::read_file(log), "");
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "x.gif"));
  }
  {
    const std::string log = scratch.file("log");
    auto app = start("ulimit -Sn 9; exec \"$0\" --no-tray", log, env);
    ASSERT_TRUE(has_window(server.display(), app->pid()));
    EXPECT_TRUE(icon_changes(server.display(), app->pid()));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_for(10s), std::optional<int>(0));
    EXPECT_EQ(testing::read_file(log), "");
  }
}

// Any client can send the window protocol messages with words of its choosing, as once made Qt
// warn with them: the window answers a window manager's ping after them, and the program says
// nothing of any.
TEST(StartupMessages, WhatAnotherXClientSendsTheWindowIsAnsweredOrLeftUnsaid) {
  testing::XServer server;
  ASSERT_FALSE(server.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  const std::string log = scratch.file("log");
  auto app = start("exec \"$0\" --no-tray", log,
                   {"DISPLAY=" + server.display(),
                    "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=" + server.runtime_dir()});
  ASSERT_TRUE(has_window(server.display(), app->pid()));
  const unsigned long window = testing::wait_for_icon_window(server.display(), app->pid());
  ASSERT_NE(window, 0u);

  std::vector<std::string> names{"\x1b]0;PWNED\x07\x1b[2J\nfracticon: fake line"};
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string name = "x";
    for (int n = 0; n < 12; ++n) name += static_cast<char>(' ' + random() % 95);
    names.push_back(name);
  }
  ASSERT_TRUE(testing::send_protocol_messages(server.display(), window, names));
  EXPECT_TRUE(testing::answers_ping(server.display(), window, 10s));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(10s), std::optional<int>(0));
  EXPECT_EQ(testing::read_file(log), "");
}

// What other libraries would say of the environment: nothing where the run does not need what is
// wrong with it, and else one line that says whose it is.
TEST(StartupMessages, ARecordingIsUntouchedByARuntimeFolderOrLocaleItDoesNotNeed) {
  testing::ScratchFolder scratch{"fracticon-start"};
  const std::filesystem::path open_folder = scratch.path() / "open";
  std::filesystem::create_directory(open_folder);
  std::filesystem::permissions(open_folder, std::filesystem::perms(0755));
  const std::filesystem::path missing = scratch.path() / "missing";
  const std::vector<std::vector<std::string>> environments = {
      {"XDG_RUNTIME_DIR=" + open_folder.string()},
      {"XDG_RUNTIME_DIR=" + missing.string()},
      {"XDG_RUNTIME_DIR=/etc/passwd"},
      {"LC_ALL=C"},
      {"LC_ALL=nonexistent"},
      {"QT_QPA_PLATFORM=linuxfb", "QT_SCALE_FACTOR=-1"},
  };
  for (const auto& env : environments) {
    SCOPED_TRACE(env.front());
    const std::string log = scratch.file("log");
    std::filesystem::remove(scratch.path() / "x.gif");
    auto app = start("exec \"$0\" --record x.gif --frames 2", log, env, scratch.path().string());
    EXPECT_EQ(app->wait_for(30s), std::optional<int>(0));
    EXPECT_EQ(testing::read_file(log), "");
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "x.gif"));
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a runtime folder was made";
    EXPECT_EQ(std::filesystem::status(open_folder).permissions(), std::filesystem::perms(0755));
  }
}

// Qt 6.4 reads the runtime folder as it starts and says what is wrong with it: that comes as one
// quoted line. Qt 6.8 does not read it on the way to a window, and so says nothing.
TEST(StartupMessages, ADesktopRunNamesABadRuntimeFolderAtMostOnceAsQtsWord) {
  testing::XServer server;
  ASSERT_FALSE(server.display().empty());
  testing::ScratchFolder scratch{"fracticon-start"};
  const std::filesystem::path open_folder = scratch.path() / "open";
  std::filesystem::create_directory(open_folder);
  std::filesystem::permissions(open_folder, std::filesystem::perms(0755));
  const std::string log = scratch.file("log");
  // Qt 6.4 goes on with a folder of its own in the temporary directory: the test's, not /tmp.
  auto app = start(
      "exec \"$0\" --no-tray", log,
      {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=" + open_folder.string(),
       "TMPDIR=" + scratch.path().string()});
  ASSERT_TRUE(has_window(server.display(), app->pid()));
  // Frames are made: Qt is well past its start, and has said what it says of the folder.
  EXPECT_TRUE(icon_changes(server.display(), app->pid()));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(10s), std::optional<int>(0));
  const std::string output = testing::read_file(log);
  if (!output.empty()) {
    EXPECT_TRUE(testing::is_one_line_starting_with(
        output, "fracticon: Qt: 'QStandardPaths: wrong permissions on runtime directory " +
                    open_folder.string()));
  }
}

}  // namespace
}  // namespace fracticon

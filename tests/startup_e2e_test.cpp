// fracticon started the way a hostile or unusual environment starts it: closed or full standard
// descriptors, signals ignored by the parent, Qt platforms that cannot work, an X server that goes
// away or has only 256 colours. Each must end (or go on) with the right status and one clear line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"
#include "support/subprocess.h"
#include "support/x_server.h"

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
    EXPECT_EQ(output.rfind("fracticon: " + c.message, 0), 0u) << output;
    EXPECT_EQ(lines(output), 1) << output;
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
  std::this_thread::sleep_for(500ms);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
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
    std::this_thread::sleep_for(300ms);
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
      {{"QT_QPA_PLATFORM=wayland", "DISPLAY=:4711"}, {"needs X11 (XWayland)", "--tray"}},
      {{"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=wayland-4711"},
       {"needs X11 (XWayland)", "--terminal", "--record"}},
  };
  testing::ScratchFolder scratch{"fracticon-start"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.front());
    const std::string log = scratch.file("log");
    auto app = start("exec \"$0\"", log, c.env);
    EXPECT_EQ(app->wait_for(10s), std::optional<int>(1));
    const std::string output = testing::read_file(log);
    EXPECT_EQ(lines(output), 1) << output;
    EXPECT_EQ(output.rfind("fracticon: ", 0), 0u) << output;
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
  std::this_thread::sleep_for(1500ms);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_for(3s), std::optional<int>(0));
  const std::string output = testing::read_file(log);
  EXPECT_EQ(lines(output), 1) << output;
  EXPECT_NE(output.find("fracticon: warning: the preview cannot be drawn"), std::string::npos)
      << output;
}

}  // namespace
}  // namespace fracticon

// The login entry: its Exec line's quoting, the file it writes and reads back, what it does with a
// link planted where it goes, and fracticon --autostart on|off as the user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/autostart/autostart_entry.h"
#include "platform/autostart/desktop_exec.h"
#include "support/scratch_folder.h"
#include "support/subprocess.h"

namespace fracticon::platform {
namespace {

using testing::read_file;
using testing::run_and_read;
using testing::ScratchFolder;

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What desktop-file-validate says of the file; empty when it is content (or is not installed, in
// which case the test says so).
std::string validation_of(const std::string& path) {
  if (run_and_read("command -v desktop-file-validate").empty()) return "";
  return run_and_read("desktop-file-validate " + shell_quoted(path) + " 2>&1 || echo failed");
}

TEST(DesktopExec, QuotesEachArgumentAsTheDesktopEntryRulesSay) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> value;  // as written in the file
  };
  const Case cases[] = {
      {{"/usr/bin/fracticon", "--tray"}, "/usr/bin/fracticon --tray"},
      // Reserved characters put the argument in double quotes; " ` $ \ are escaped inside them,
      // and the file's own string escapes double each backslash again.
      {{"/opt/my apps/fracticon", "--tray"}, "\"/opt/my apps/fracticon\" --tray"},
      {{"/home/a\"b/f"}, "\"/home/a\\\\\"b/f\""},
      {{"/home/$HOME/`x`"}, "\"/home/\\\\$HOME/\\\\`x\\\\`\""},
      {{"/home/back\\slash"}, "\"/home/back\\\\\\\\slash\""},
      {{"/home/it's;(x)"}, "\"/home/it's;(x)\""},
      // A percent sign would start a field code: it is doubled, quoted or not.
      {{"/home/100%/f", "--tray"}, "/home/100%%/f --tray"},
      {{"/home/100% x/f"}, "\"/home/100%% x/f\""},
      // Tabs and newlines are quoted, then written as the file's escapes.
      {{"/home/a\tb/f"}, "\"/home/a\\tb/f\""},
      {{"/home/a\nb/f"}, "\"/home/a\\nb/f\""},
      // UTF-8 stays as it is; what no Exec line can hold is refused.
      {{"/home/\xc3\xa9t\xc3\xa9/f"}, "/home/\xc3\xa9t\xc3\xa9/f"},
      {{"/home/\xff/f"}, std::nullopt},
      {{"/home/\xc0\xaf/f"}, std::nullopt},  // an overlong '/'
      {{"/home/a\rb/f"}, std::nullopt},
      {{"/home/\x1b[2J"}, std::nullopt},
      {{"/home/\xc2\x85/f"}, std::nullopt},  // a C1 control
      {{""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments[0]);
    EXPECT_EQ(desktop_exec_value(c.arguments), c.value);
  }
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_{"fracticon-autostart"};
  std::string folder_ = scratch_.file("config/autostart");
  std::string path_ = folder_ + "/fracticon.desktop";
};

TEST_F(AutostartEntryTest, WritesAValidEntryInFoldersOfMode700AndRemovesIt) {
  const AutostartEntry entry(path_, "/opt/odd \"place\"/fracticon");
  EXPECT_FALSE(entry.enabled());
  EXPECT_FALSE(entry.disable()) << "there was none to remove";
  entry.enable();
  EXPECT_TRUE(entry.enabled());
  for (const std::string& folder : {scratch_.file("config"), folder_}) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
  }
  const std::string text = read_file(path_);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  for (const char* line : {"\nType=Application\n", "\nName=fracticon\n", "\nNoDisplay=true\n",
                           "\nX-GNOME-Autostart-enabled=true\n",
                           "\nExec=\"/opt/odd \\\\\"place\\\\\"/fracticon\" --tray\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  }
  EXPECT_EQ(text.find("\nIcon"), std::string::npos) << "an Icon key hides the live icon in docks";
  EXPECT_EQ(validation_of(path_), "");
  EXPECT_EQ(testing::entries(folder_), std::set<std::string>{"fracticon.desktop"})
      << "a temporary file stayed";

  // Written again over itself, then removed.
  entry.enable();
  EXPECT_TRUE(entry.enabled());
  EXPECT_TRUE(entry.disable());
  EXPECT_FALSE(entry.enabled());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Only an entry whose Exec line starts this program with --tray is ours.
TEST_F(AutostartEntryTest, TheMarkIsOnlyForAnEntryThatStartsThisProgramInTheTray) {
  const AutostartEntry entry(path_, "/usr/bin/fracticon");
  std::filesystem::create_directories(folder_);
  const auto write = [&](const std::string& text) {
    std::filesystem::remove(path_);
    FILE* file = std::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  };
  struct Case {
    const char* name;
    std::string text;
    bool ours;
  };
  const Case cases[] = {
      {"ours", entry.text(), true},
      {"spaces around =", "[Desktop Entry]\nType=Application\nExec = /usr/bin/fracticon --tray\n",
       true},
      {"without --tray", "[Desktop Entry]\nExec=/usr/bin/fracticon\n", false},
      {"another program", "[Desktop Entry]\nExec=/usr/local/bin/fracticon --tray\n", false},
      {"in another group", "[Desktop Action x]\nExec=/usr/bin/fracticon --tray\n", false},
      {"TryExec only", "[Desktop Entry]\nTryExec=/usr/bin/fracticon --tray\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(entry.enabled(), c.ours);
  }
}

// A link planted where the entry goes is never followed: it does not count as the entry, and
// writing replaces the link itself, leaving the file it names alone.
TEST_F(AutostartEntryTest, ALinkPlantedAtTheEntryIsReplacedNotFollowed) {
  const AutostartEntry entry(path_, "/usr/bin/fracticon");
  std::filesystem::create_directories(folder_);
  const std::string elsewhere = scratch_.file("precious");
  {
    FILE* file = std::fopen(elsewhere.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(entry.text().c_str(), file);
    std::fclose(file);
  }
  const std::string before = read_file(elsewhere);
  std::filesystem::create_symlink(elsewhere, path_);
  EXPECT_FALSE(entry.enabled()) << "a link to an entry was read as the entry";
  entry.enable();
  EXPECT_FALSE(std::filesystem::is_symlink(path_)) << "the link is still there";
  EXPECT_TRUE(entry.enabled());
  EXPECT_EQ(read_file(elsewhere), before) << "the file the link named was written";
  // And removing removes a link, not what it names.
  std::filesystem::remove(path_);
  std::filesystem::create_symlink(elsewhere, path_);
  EXPECT_TRUE(entry.disable());
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

TEST_F(AutostartEntryTest, FailuresThrowOneLineNamingTheFile) {
  // A file where the folder goes, and a folder where the entry goes.
  std::filesystem::create_directories(scratch_.file("config"));
  {
    FILE* file = std::fopen(folder_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  const AutostartEntry blocked(path_, "/usr/bin/fracticon");
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string says;
  };
  const std::string taken = scratch_.file("taken/fracticon.desktop");
  std::filesystem::create_directories(taken);
  const Case cases[] = {
      {"a file where the folder goes", [&] { blocked.enable(); }, "Not a directory"},
      {"a folder where the entry goes", [&] { AutostartEntry(taken, "/usr/bin/f").enable(); },
       "taken/fracticon.desktop"},
      {"a folder removed as the entry", [&] { AutostartEntry(taken, "/usr/bin/f").disable(); },
       "cannot remove"},
      {"a path no Exec line holds", [&] { AutostartEntry(path_, "/usr/bin/\xff").enable(); },
       "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  EXPECT_EQ(testing::entries(scratch_.file("taken")), std::set<std::string>{"fracticon.desktop"})
      << "a temporary file stayed";
}

// fracticon --autostart on|off: one line on standard output and status 0, or one line on standard
// error and status 1; XDG_CONFIG_HOME, else HOME/.config.
TEST_F(AutostartEntryTest, TheCommandLineTurnsItOnAndOffInOneLine) {
  const std::string program = std::filesystem::canonical(FRACTICON_BINARY).string();
  const auto run = [&](const std::string& env, const std::string& choice) {
    return run_and_read(env + " " + shell_quoted(program) + " --autostart " + choice +
                        " 2>&1; echo \"status $?\"");
  };
  const std::string xdg = "XDG_CONFIG_HOME=" + shell_quoted(scratch_.file("config"));
  EXPECT_EQ(run(xdg, "on"), "fracticon starts at login now: wrote '" + path_ + "'\nstatus 0\n");
  EXPECT_EQ(read_file(path_), AutostartEntry(path_, program).text());
  EXPECT_TRUE(AutostartEntry(path_, program).enabled());
  EXPECT_EQ(validation_of(path_), "");
  EXPECT_EQ(run(xdg, "off"),
            "fracticon no longer starts at login: removed '" + path_ + "'\nstatus 0\n");
  EXPECT_EQ(run(xdg, "off"),
            "fracticon does not start at login: there is no '" + path_ + "'\nstatus 0\n");

  // Without XDG_CONFIG_HOME (or with a relative one) it goes to HOME/.config.
  const std::string home = scratch_.file("home");
  const std::string in_home = home + "/.config/autostart/fracticon.desktop";
  EXPECT_EQ(run("XDG_CONFIG_HOME=relative HOME=" + shell_quoted(home), "on"),
            "fracticon starts at login now: wrote '" + in_home + "'\nstatus 0\n");
  EXPECT_TRUE(AutostartEntry(in_home, program).enabled());

  // A failure: one line, status 1.
  const std::string blocked = scratch_.file("blocked");
  {
    FILE* file = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  const std::string failed = run("XDG_CONFIG_HOME=" + shell_quoted(blocked), "on");
  EXPECT_EQ(failed.rfind("fracticon: cannot make the folder '" + blocked + "/autostart'", 0), 0u)
      << failed;
  EXPECT_EQ(failed.substr(failed.find('\n')), "\nstatus 1\n") << failed;
}

}  // namespace
}  // namespace fracticon::platform

// What the programs the end-to-end tests start get of the session of whoever runs the tests.
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "support/scratch_folder.h"

namespace fracticon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The value of `name` in `env` (the output of env, one NAME=value a line), or nothing.
std::optional<std::string> value_in(const std::string& env, const std::string& name) {
  std::istringstream lines(env);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return std::nullopt;
}

// This process's value of `name` for the life of this object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The caller's session bus and runtime folder reach no program a test starts, and none gets an
// address from which libdbus would launch a bus of its own (an empty or missing one): it gets one
// that reaches no bus, unless the test gives a bus, and a runtime folder that only its owner may
// enter.
TEST(TestPrograms, NeverReachTheSessionOfWhoeverRunsTheTests) {
  const testing::ScratchFolder scratch("fracticon-env");
  const std::string callers_bus = "unix:path=" + scratch.file("callers-bus");
  const std::string callers_runtime = scratch.file("callers-runtime");
  const ScopedEnv bus_of_the_caller("DBUS_SESSION_BUS_ADDRESS", callers_bus);
  const ScopedEnv runtime_of_the_caller("XDG_RUNTIME_DIR", callers_runtime);

  const std::string log = scratch.file("env");
  const auto started = [&](const std::vector<std::string>& extra_env) {
    testing::Subprocess env({"env"}, extra_env, log);
    EXPECT_EQ(env.wait_for(10s), std::optional<int>(0));
    return testing::read_file(log);
  };
  const std::string tests_bus = "unix:path=" + scratch.file("tests-bus");
  struct Case {
    const char* name;
    std::function<std::string()> environment;
    std::string bus;  // empty: one that reaches no bus
  };
  const Case cases[] = {
      {"started with no bus given", [&] { return started({}); }, ""},
      {"started with an empty address", [&] { return started({"DBUS_SESSION_BUS_ADDRESS="}); }, ""},
      {"started with the test's bus",
       [&] { return started({"DBUS_SESSION_BUS_ADDRESS=" + tests_bus}); }, tests_bus},
      {"a shell command", [] { return testing::run_and_read("env"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string env = c.environment();
    const std::optional<std::string> bus = value_in(env, "DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> runtime = value_in(env, "XDG_RUNTIME_DIR");
    ASSERT_TRUE(bus && runtime) << env;
    if (c.bus.empty()) {
      EXPECT_NE(*bus, callers_bus);
      ASSERT_EQ(bus->rfind("unix:path=", 0), 0u) << *bus;
      EXPECT_FALSE(fs::exists(bus->substr(10))) << *bus;
    } else {
      EXPECT_EQ(*bus, c.bus);
    }
    EXPECT_NE(*runtime, callers_runtime);
    EXPECT_EQ(fs::status(*runtime).permissions() & fs::perms::all, fs::perms::owner_all)
        << *runtime;
  }
}

}  // namespace
}  // namespace fracticon

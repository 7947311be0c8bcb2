// Starting, waiting for and reading from other programs in end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fracticon::testing {

// A child process, killed when this goes out of scope if still running.
class Subprocess {
 public:
  // Starts `argv` with this process's environment, `isolated_env()` over it and then `extra_env`
  // ("NAME=value") over that; an empty DBUS_SESSION_BUS_ADDRESS in `extra_env` means no bus and
  // keeps the unreachable one. stdout and stderr go to `output_file` if given. The child inherits
  // every descriptor that is not close-on-exec.
  Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
             const std::string& output_file = "");
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signal_number) const;

  // The exit status (or 128 + signal) once it has ended within `timeout`, else nothing.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// What every program a test starts gets unless the test gives its own, so that none reaches the
// caller's session bus or has libdbus launch one: DBUS_SESSION_BUS_ADDRESS names a socket that does
// not exist (libdbus treats a missing or empty address as "autolaunch a bus"), and XDG_RUNTIME_DIR
// is a folder of this test program's own (mode 700, removed when the program ends), so that
// nothing finds a bus or leaves files in the caller's.
std::vector<std::string> isolated_env();

// Starts `argv` with "{fd}" in its arguments replaced by the number of a pipe's write end, and
// returns the first line the program writes there (Xvfb's display number, dbus-daemon's address),
// or empty when it writes none. Its stdout and stderr go to `output_file` if given.
std::string start_and_read_line(std::unique_ptr<Subprocess>& process, std::vector<std::string> argv,
                                const std::vector<std::string>& extra_env = {},
                                const std::string& output_file = "");

// Starts a private session bus (dbus-daemon) with `extra_env` and returns its address, or empty.
// It listens on a socket in `folder`, the test's own, and writes what it says to `folder`/bus.log
// (a bus started as root where the limit on open files cannot be raised says so on every start).
std::string start_session_bus(std::unique_ptr<Subprocess>& bus, const std::filesystem::path& folder,
                              const std::vector<std::string>& extra_env = {});

// `path` as a value in a D-Bus address: bytes other than the few that may stand bare as %XX.
std::string dbus_escaped(const std::string& path);

// Runs a shell command with `isolated_env()` and returns its standard output.
std::string run_and_read(const std::string& command);

// The whole content of a file, or empty.
std::string read_file(const std::string& path);

// Waits until the file at `path` holds `text`, or `process` has ended, or `deadline` has passed;
// true in the first case. What a process writes to a file is there once it was written.
bool wait_for_output(const std::string& path, const std::string& text, Subprocess& process,
                     std::chrono::milliseconds deadline = std::chrono::seconds(30));

// How many connections wait to be accepted on the listening Unix sockets whose address ends with
// `path` (a filesystem one and an abstract one of the same name both count), as ss(8) tells.
int pending_connections(const std::string& path);

}  // namespace fracticon::testing

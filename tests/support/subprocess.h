// Starting, waiting for and reading from other programs in end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fracticon::testing {

// A child process, killed when this goes out of scope if still running.
class Subprocess {
 public:
  // Starts `argv` with `extra_env` ("NAME=value") added to this process's environment. stdout and
  // stderr go to `output_file` if given. The child inherits every descriptor that is not
  // close-on-exec.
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

// Starts `argv` with "{fd}" in its arguments replaced by the number of a pipe's write end, and
// returns the first line the program writes there (Xvfb's display number, dbus-daemon's address),
// or empty when it writes none.
std::string start_and_read_line(std::unique_ptr<Subprocess>& process, std::vector<std::string> argv,
                                const std::vector<std::string>& extra_env = {});

// Starts a private session bus (dbus-daemon) with `extra_env` and returns its address, or empty.
std::string start_session_bus(std::unique_ptr<Subprocess>& bus,
                              const std::vector<std::string>& extra_env = {});

// Runs a shell command and returns its standard output.
std::string run_and_read(const std::string& command);

// The whole content of a file, or empty.
std::string read_file(const std::string& path);

}  // namespace fracticon::testing

/*
 * Starts other programs for the tests, waits for them and collects what they write. A child's
 * environment is built in layers, each assignment replacing the earlier one of the same name, and
 * the shell commands get the same isolated variables as exports. A child can be reaped only once,
 * so whichever wait sees its end keeps the status, and later waits and the destructor go by that.
 * The bus starter rests on the pipe reader, which rests on the spawning class.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/scratch_folder.h"

extern char** environ;

namespace fracticon::testing {
namespace {

constexpr char kNoBus[] = "DBUS_SESSION_BUS_ADDRESS=";

// "NAME=" of "NAME=value".
std::string name_of(const std::string& assignment) {
  // The '=' stays in the name so that "HOME=" cannot match "HOMEPAGE=x". An assignment must have
  // one: npos + 1 wraps to 0, and the empty name would match every entry in assign().
  return assignment.substr(0, assignment.find('=') + 1);
}

// Puts `assignment` in `env` in place of any earlier value of its name.
void assign(std::vector<std::string>& env, const std::string& assignment) {
  const std::string name = name_of(assignment);
  // rfind() from position 0 can match only at the start, so this is a prefix test.
  std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
  env.push_back(assignment);
}

}  // namespace

std::string dbus_escaped(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  // Unsigned, as isalnum() takes no negative char and the shift below has to give an index from 0
  // to 15. A ':' (0x3a) becomes "%3a".
  for (const unsigned char c : path) {
    if (std::isalnum(c) != 0 ||
        std::string_view("-_/.\\*").find(static_cast<char>(c)) != std::string_view::npos) {
      escaped += static_cast<char>(c);
    } else {
      escaped += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return escaped;
}

namespace {

// `text` as one word for sh.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::vector<std::string> isolated_env() {
  // Static, so one folder made on the first call serves all later ones, and programs started
  // separately share it.
  static const ScratchFolder runtime("fracticon-runtime");
  return {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dbus_escaped(runtime.file("no-session-bus")),
          "XDG_RUNTIME_DIR=" + runtime.path().string()};
}

Subprocess::Subprocess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env, const std::string& output_file) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  // The order decides who wins: inherited values first, then the isolated ones, then the caller's.
  for (const std::string& assignment : isolated_env()) assign(env_strings, assignment);
  for (const std::string& extra : extra_env) {
    if (extra != kNoBus) assign(env_strings, extra);
  }
  std::vector<char*> env, args;
  // The pointers lead into env_strings and argv_copy, so neither vector may change from here until
  // the spawn. Each array ends with a null pointer, as exec expects.
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output_file.empty()) {
    // stdout is opened first and then duplicated onto stderr, so both share one file offset and
    // neither overwrites the other. O_TRUNC drops the output of an earlier run.
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // posix_spawnp() returns the error number itself. The actions are destroyed before the throw,
  // since a constructor that throws never gets to its destructor.
  const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Subprocess::~Subprocess() {
  // Once a status is known the child has been reaped and its pid may belong to another process, so
  // nothing is sent. Otherwise the waitpid() after the kill keeps a zombie from staying behind.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Subprocess::signal(int signal_number) const { ::kill(pid_, signal_number); }

std::optional<int> Subprocess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is looked at before the deadline is, so a timeout of 0 is a plain check that does
  // not block.
  while (!status_) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137, as a shell reports it.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string start_and_read_line(std::unique_ptr<Subprocess>& process, std::vector<std::string> argv,
                                const std::vector<std::string>& extra_env,
                                const std::string& output_file) {
  int ready[2];
  if (::pipe(ready) != 0) return "";
  for (std::string& arg : argv) {
    // With 7 as the write end, "--print-address={fd}" becomes "--print-address=7". Only the first
    // "{fd}" of each argument is replaced.
    if (const auto at = arg.find("{fd}"); at != std::string::npos) {
      arg.replace(at, 4, std::to_string(ready[1]));
    }
  }
  // The pipe is inherited as it is.
  process = std::make_unique<Subprocess>(argv, extra_env, output_file);
  ::close(ready[1]);
  // This process has closed its own write end, so read() reports end of file once no other process
  // holds one. Without that close, a program that ends without writing would block the loop
  // forever. A line cut short by the end is returned as far as it came.
  std::string line;
  char ch;
  while (::read(ready[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(ready[0]);
  return line;
}

std::string start_session_bus(std::unique_ptr<Subprocess>& bus, const std::filesystem::path& folder,
                              const std::vector<std::string>& extra_env) {
  // --nofork keeps the daemon itself as the direct child, so that signalling or killing `bus`
  // reaches it.
  return start_and_read_line(
      bus,
      {"dbus-daemon", "--session", "--nofork", "--nopidfile",
       "--address=unix:dir=" + dbus_escaped(folder.string()), "--print-address={fd}"},
      extra_env, (folder / "bus.log").string());
}

std::string run_and_read(const std::string& command) {
  std::string exports = "export";
  for (const std::string& assignment : isolated_env()) {
    const std::string name = name_of(assignment);
    // Only the value is quoted; the name and its '=' stay bare. Exporting first, rather than
    // prefixing the command, makes the values hold for every part of a pipeline or list.
    exports += " " + name + shell_quoted(assignment.substr(name.size()));
  }
  std::string output;
  FILE* pipe = ::popen((exports + "; " + command).c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool wait_for_output(const std::string& path, const std::string& text, Subprocess& process,
                     std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Once it has ended, what it wrote is all there.
    const bool ended = process.wait_for(std::chrono::milliseconds(0)).has_value();
    // The text is looked for before giving up, so the file is read at least once, and once more
    // after the process has ended.
    if (read_file(path).find(text) != std::string::npos) return true;
    if (ended || std::chrono::steady_clock::now() >= end) return false;
    // Serves as the pause between two reads, cut short when the process ends.
    process.wait_for(std::chrono::milliseconds(20));
  }
}

int pending_connections(const std::string& path) {
  // Listening sockets: state, Recv-Q (the connections not yet accepted), Send-Q, address, ...
  std::istringstream lines(run_and_read("ss -xlH 2>/dev/null"));
  int pending = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string netid, state, address;
    int queued = 0, limit = 0;
    if (!(fields >> netid >> state >> queued >> limit >> address)) continue;
    // Compares the end of the address, because ss shows an abstract socket with a leading '@':
    // "/tmp/x" matches both "/tmp/x" and "@/tmp/x".
    if (address.size() >= path.size() &&
        address.compare(address.size() - path.size(), path.size(), path) == 0) {
      pending += queued;
    }
  }
  return pending;
}

}  // namespace fracticon::testing

#include "platform/autostart/autostart_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/autostart/desktop_exec.h"
#include "platform/messages/quoted_name.h"
#include "platform/process/emergency_removal.h"
#include "platform/process/write_all.h"

namespace fracticon::platform {
namespace {

constexpr char kFileName[] = "fracticon.desktop";
// The largest entry read back: ours is a few hundred bytes, and a longer file is not ours.
constexpr std::size_t kMostRead = 64 * 1024;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + quoted_name(path) + ": " +
                           std::strerror(error));
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `folder` and the folders above it that are missing, each with mode 700, as the XDG base
// folder rules ask of folders made below XDG_CONFIG_HOME.
void make_folders(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) fail("make the folder", folder, ENOTDIR);
    return;
  }
  // A file on the way (ENOTDIR) is as good as a folder that cannot be made.
  if (errno != ENOENT)
    fail(errno == ENOTDIR ? "make the folder" : "reach the folder", folder, errno);
  const std::string above = folder_of(folder);
  if (above != folder) make_folders(above);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("make the folder", folder, errno);
}

// The value of `key` in the [Desktop Entry] group of `text`, as it is written.
std::string value_of(std::string_view text, std::string_view key) {
  bool in_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group || !line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (line.starts_with(' ')) line.remove_prefix(1);
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    while (line.starts_with(' ')) line.remove_prefix(1);
    return std::string(line);
  }
  return {};
}

}  // namespace

AutostartEntry::AutostartEntry(std::string path, std::string program)
    : path_(std::move(path)), program_(std::move(program)) {}

AutostartEntry AutostartEntry::for_this_program() {
  std::string config;
  // The rules take an absolute XDG_CONFIG_HOME only; a relative one is as good as unset.
  if (const char* home = std::getenv("XDG_CONFIG_HOME"); home != nullptr && home[0] == '/') {
    config = home;
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    config = std::string(user) + "/.config";
  } else {
    throw std::runtime_error(
        "cannot tell where the login entry goes: neither XDG_CONFIG_HOME nor HOME is an absolute "
        "path");
  }
  std::vector<char> program(PATH_MAX + 1);
  const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) {
    throw std::runtime_error(std::string("cannot tell this program's own path (/proc/self/exe): ") +
                             std::strerror(length < 0 ? errno : ENAMETOOLONG));
  }
  return AutostartEntry(config + "/autostart/" + kFileName,
                        std::string(program.data(), static_cast<std::size_t>(length)));
}

std::string AutostartEntry::text() const {
  const auto exec = desktop_exec_value({program_, "--tray"});
  if (!exec) {
    throw std::runtime_error(
        "cannot start " + quoted_name(program_) +
        " at login: a login entry takes only a path in UTF-8 without controls");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=fracticon\n"
         "Comment=Its animated icon in the system tray\n"
         "Exec=" +
         *exec +
         "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntry::enabled() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  std::string text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    char buffer[4096];
    ssize_t got = 0;
    while (text.size() <= kMostRead && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    if (got < 0 || text.size() > kMostRead) text.clear();
  }
  ::close(fd);
  const auto exec = desktop_exec_value({program_, "--tray"});
  return exec && !text.empty() && value_of(text, "Exec") == *exec;
}

void AutostartEntry::enable() const {
  const std::string contents = text();
  const std::string folder = folder_of(path_);
  make_folders(folder);
  // Not named *.desktop, so a session that reads the folder meanwhile skips it; listed, so a
  // signal that ends the program before the rename leaves no such file behind.
  std::string temporary = folder + "/." + kFileName + "-XXXXXX";
  int fd = -1;
  EmergencyRemoval listed;
  {
    const SignalsHeld held;
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("write a file in", folder, errno);
    listed = EmergencyRemoval::file(temporary);
  }
  const auto give_up = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(what, path_, error);
  };
  // Readable by all, as other files of the folder are: there is nothing secret in it.
  if (::fchmod(fd, 0644) != 0) give_up("write", errno);
  if (!write_all(fd, contents.data(), contents.size())) give_up("write", errno);
  if (::fsync(fd) != 0) give_up("sync", errno);
  if (::close(fd) != 0) {
    fd = -1;
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("write", path_, error);
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("write", path_, error);
  }
  listed.release();
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) fail("sync the folder", folder, errno);
  const bool synced = ::fsync(folder_fd) == 0;
  const int error = errno;
  ::close(folder_fd);
  if (!synced) fail("sync the folder", folder, error);
}

bool AutostartEntry::disable() const {
  if (::unlink(path_.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("remove", path_, errno);
}

}  // namespace fracticon::platform

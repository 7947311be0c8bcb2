#include "support/wayland_compositor.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fracticon::testing {
namespace {

using namespace std::chrono_literals;

// Whether a client can connect to the Unix socket at `path`.
bool accepts(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string first_installed(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

WaylandCompositor::WaylandCompositor(Kind kind)
    : runtime_(std::make_unique<ScratchFolder>("fracticon-wl-runtime")),
      home_(std::make_unique<ScratchFolder>("fracticon-wl-home")) {
  ::chmod(runtime_->path().c_str(), 0700);
  const std::string home = home_->path().string();
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir(),
                                  "HOME=" + home,
                                  "XDG_CONFIG_HOME=" + home + "/config",
                                  "XDG_CACHE_HOME=" + home + "/cache",
                                  "XDG_DATA_HOME=" + home + "/data",
                                  "XDG_STATE_HOME=" + home + "/state",
                                  "DISPLAY=",
                                  "WAYLAND_DISPLAY=",
                                  "QT_QPA_PLATFORM="};
  std::vector<std::string> argv;
  if (kind == Kind::kKWin) {
    socket_ = "wl-fracticon-kwin";
    const std::string installed = first_installed({"/usr/bin/kwin_wayland"});
    if (installed.empty()) {
      problem_ = "KWin (kwin_wayland, package kwin-wayland) is not installed";
      socket_.clear();
      return;
    }
    // Debian gives kwin_wayland a file capability (to raise its own priority), which a sandbox
    // may refuse to execute: a plain copy runs without it. KWin knows itself by the name it ends
    // in.
    const std::string copy = home + "/kwin_wayland";
    std::filesystem::copy_file(installed, copy);
    argv = {copy,  "--virtual", "--width", "1024",           "--height",
            "768", "--socket",  socket_,   "--no-lockscreen"};
    // Lets the test's own client read the windows' icons (plasma-window-management), which KWin
    // otherwise keeps for the desktop shell.
    env.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
  } else {
    socket_ = "wl-fracticon-weston";
    const std::string installed = first_installed({"/usr/bin/weston"});
    if (installed.empty()) {
      problem_ = "weston is not installed";
      socket_.clear();
      return;
    }
    argv = {installed, "--backend=headless-backend.so", "--socket=" + socket_, "--idle-time=0"};
  }
  process_ = std::make_unique<Subprocess>(argv, env, home + "/compositor.log");

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!accepts(socket_path())) {
    if (process_->wait_for(0ms) || std::chrono::steady_clock::now() > deadline) {
      problem_ = argv[0] + " made no socket; its output:\n" + read_file(home + "/compositor.log");
      socket_.clear();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

WaylandCompositor::~WaylandCompositor() {
  if (process_) {
    process_->signal(SIGTERM);
    process_->wait_for(10s);  // then killed with the Subprocess
  }
}

std::vector<std::string> WaylandCompositor::client_env() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_dir(),
          "DISPLAY=", "QT_QPA_PLATFORM="};
}

}  // namespace fracticon::testing

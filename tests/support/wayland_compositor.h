// A private headless Wayland compositor for end-to-end tests, without X11 (no XWayland), in a
// runtime folder and configuration folders of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/subprocess.h"

namespace fracticon::testing {

class WaylandCompositor {
 public:
  enum class Kind {
    kKWin,    // KWin's virtual backend (kwin-wayland); from KWin 6.1 it takes toplevel icons
    kWeston,  // weston's headless backend, which takes none
  };

  // Starts it; socket() is empty when it did not start, and problem() then says why.
  explicit WaylandCompositor(Kind kind);
  ~WaylandCompositor();
  WaylandCompositor(const WaylandCompositor&) = delete;
  WaylandCompositor& operator=(const WaylandCompositor&) = delete;

  // The socket's name, as WAYLAND_DISPLAY gives it, in runtime_dir().
  const std::string& socket() const { return socket_; }
  std::string runtime_dir() const { return runtime_->path().string(); }
  std::string socket_path() const { return runtime_->file(socket_); }
  const std::string& problem() const { return problem_; }

  // What a client of this compositor alone gets: its WAYLAND_DISPLAY and XDG_RUNTIME_DIR, no X11
  // display, and Qt's platform left to fracticon.
  std::vector<std::string> client_env() const;

 private:
  std::unique_ptr<ScratchFolder> runtime_;  // XDG_RUNTIME_DIR, mode 700
  std::unique_ptr<ScratchFolder> home_;     // HOME and the XDG folders, and a copy of KWin
  std::unique_ptr<Subprocess> process_;
  std::string socket_;
  std::string problem_;
};

}  // namespace fracticon::testing

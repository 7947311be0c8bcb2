// A private X server (Xvfb) for end-to-end tests: it picks a free display and tells us which.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/subprocess.h"

namespace fracticon::testing {

class XServer {
 public:
  // Starts Xvfb with `screen` as its first screen ("WIDTHxHEIGHTxDEPTH"); display() is empty when
  // it did not start. `more` are further Xvfb options.
  explicit XServer(const std::string& screen = "1024x768x24",
                   const std::vector<std::string>& more = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

  // A private XDG_RUNTIME_DIR for the clients of this server (mode 700), removed with it.
  std::string runtime_dir() const { return runtime_dir_ ? runtime_dir_->path().string() : ""; }

  // Ends the server now, as a crash or a logout would.
  void kill();

 private:
  std::unique_ptr<Subprocess> process_;
  std::string display_;
  std::unique_ptr<ScratchFolder> runtime_dir_;
};

}  // namespace fracticon::testing

/*
 * Starts Xvfb, builds the display name from the number it writes to a pipe, and ties the process
 * and a scratch folder to one object.
 */
#include "support/x_server.h"

#include <csignal>

namespace fracticon::testing {

XServer::XServer(const std::string& screen, const std::vector<std::string>& more) {
  std::vector<std::string> argv{"Xvfb", "-displayfd", "{fd}",      "-screen", "0",
                                screen, "-noreset",   "-nolisten", "tcp"};
  argv.insert(argv.end(), more.begin(), more.end());
  const std::string number = start_and_read_line(process_, argv);
  if (number.empty()) return;
  display_ = ":" + number;
  runtime_dir_ = std::make_unique<ScratchFolder>("fracticon-x");  // mkdtemp makes it mode 700
}

XServer::~XServer() {
  // The process goes before the folder; left to the order of the members, the folder would be
  // destroyed first.
  process_.reset();
  runtime_dir_.reset();
}

void XServer::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->wait_for(std::chrono::seconds(5));
}

}  // namespace fracticon::testing

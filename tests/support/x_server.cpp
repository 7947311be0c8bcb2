#include "support/x_server.h"

#include <csignal>
#include <filesystem>

namespace fracticon::testing {

XServer::XServer(const std::string& screen, const std::vector<std::string>& more) {
  std::vector<std::string> argv{"Xvfb", "-displayfd", "{fd}",      "-screen", "0",
                                screen, "-noreset",   "-nolisten", "tcp"};
  argv.insert(argv.end(), more.begin(), more.end());
  const std::string number = start_and_read_line(process_, argv);
  if (number.empty()) return;
  display_ = ":" + number;
  const auto dir = std::filesystem::temp_directory_path() / ("fracticon-x-" + number);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  runtime_dir_ = dir.string();
}

XServer::~XServer() {
  process_.reset();
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_);
}

void XServer::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->wait_for(std::chrono::seconds(5));
}

}  // namespace fracticon::testing

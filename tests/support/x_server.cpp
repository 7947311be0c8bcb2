#include "support/x_server.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace fracticon::testing {

XServer::XServer(const std::string& screen, const std::vector<std::string>& more) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  std::vector<std::string> argv{"Xvfb",     "-displayfd", std::to_string(ready[1]),
                                "-screen",  "0",          screen,
                                "-noreset", "-nolisten",  "tcp"};
  argv.insert(argv.end(), more.begin(), more.end());
  process_ = std::make_unique<Subprocess>(argv);
  ::close(ready[1]);
  std::string number;
  char ch;
  while (::read(ready[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(ready[0]);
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
  if (process_) process_->signal(SIGKILL);
  process_->wait_for(std::chrono::seconds(5));
}

}  // namespace fracticon::testing

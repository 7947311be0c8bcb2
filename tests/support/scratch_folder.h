// A fresh folder for one test's files, removed with everything in it when the test is over.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace fracticon::testing {

class ScratchFolder {
 public:
  // A new folder in the temporary directory, named PREFIX-XXXXXX.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Every name in `folder`, hidden ones (temporary files) too.
std::set<std::string> entries(const std::filesystem::path& folder);

}  // namespace fracticon::testing

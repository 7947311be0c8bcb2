// Files that wait in a private folder and take their names together: what stays when the commit
// meets a name it cannot take.
#include "platform/record/staging_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "support/scratch_folder.h"

namespace fracticon::platform {
namespace {

namespace fs = std::filesystem;

class StagingFolderTest : public ::testing::Test {
 protected:
  std::string name_of(std::size_t number) const {
    return (scratch_.path() / ("f-" + std::to_string(number) + ".png")).string();
  }

  std::string read(std::size_t number) const {
    std::ifstream in(name_of(number), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void write(std::size_t number, const std::string& text) const {
    std::ofstream(name_of(number), std::ios::binary) << text;
  }

  std::set<std::string> entries() const { return testing::entries(scratch_.path()); }

  // Stages files 0 to 4, holding "new 0" to "new 4", and commits them, returning the commit's
  // message if it fails; during the commit, `meanwhile` runs each time a final name is asked for.
  std::string commit_five(const std::function<void(std::size_t)>& meanwhile) {
    bool committing = false;
    StagingFolder staging([&](std::size_t number) {
      if (committing) meanwhile(number);
      return name_of(number);
    });
    for (int n = 0; n < 5; ++n) {
      const std::string text = "new " + std::to_string(n);
      staging.add(text.data(), text.size());
    }
    committing = true;
    try {
      staging.commit();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }

  testing::ScratchFolder scratch_{"fracticon-staging"};
};

TEST_F(StagingFolderTest, AllFilesTakeTheirNamesOnCommit) {
  write(2, "earlier");
  EXPECT_EQ(commit_five([](std::size_t) {}), "");
  EXPECT_EQ(entries(),
            (std::set<std::string>{"f-0.png", "f-1.png", "f-2.png", "f-3.png", "f-4.png"}));
  for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(read(n), "new " + std::to_string(n));
}

TEST_F(StagingFolderTest, ANameTakenAfterItsFileWasWrittenStopsTheCommitBeforeAnythingMoves) {
  write(0, "earlier");
  // All five are written when the name of file 3 turns into a folder.
  const std::string message = commit_five([&](std::size_t number) {
    if (number == 3 && !fs::exists(name_of(3))) fs::create_directory(name_of(3));
  });
  EXPECT_NE(message.find("f-3.png'"), std::string::npos) << message;
  EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
  EXPECT_EQ(read(0), "earlier");
  EXPECT_EQ(entries(), (std::set<std::string>{"f-0.png", "f-3.png"}));
}

TEST_F(StagingFolderTest, AMoveThatStillFailsSaysWhichFilesTookTheirNames) {
  write(0, "earlier");
  // The name of file 3 turns into a folder after the checks, once file 1 has moved.
  const std::string message = commit_five([&](std::size_t number) {
    if (number == 3 && read(1) == "new 1" && !fs::exists(name_of(3))) {
      fs::create_directory(name_of(3));
    }
  });
  EXPECT_NE(message.find("cannot write '" + name_of(3) + "': Is a directory"), std::string::npos)
      << message;
  EXPECT_NE(message.find("'" + name_of(0) + "' to '" + name_of(2) + "'"), std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(read(0), "new 0");
  EXPECT_EQ(read(2), "new 2");
  // The rest went with the private folder.
  EXPECT_EQ(entries(), (std::set<std::string>{"f-0.png", "f-1.png", "f-2.png", "f-3.png"}));
}

TEST_F(StagingFolderTest, ANameThatLinksToAnotherFileSystemIsRefusedAtItsFile) {
  // A file moves to where its name leads at the commit, which rename(2) does only within one file
  // system: such a name is refused when its file is written, not after all the others.
  std::string other = "/dev/shm/fracticon-staging-XXXXXX";
  struct stat shm {};
  struct stat here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::mkdtemp(other.data()) == nullptr) {
    GTEST_SKIP() << "needs /dev/shm on a file system other than that of " << scratch_.path();
  }
  fs::create_symlink(other + "/two.png", name_of(2));
  std::string message;
  {
    StagingFolder staging([&](std::size_t number) { return name_of(number); });
    for (std::size_t n = 0; n < 5 && message.empty(); ++n) {
      try {
        staging.add("new", 3);
      } catch (const std::runtime_error& error) {
        message = error.what();
        EXPECT_EQ(n, 2u);
      }
    }
  }
  EXPECT_NE(message.find("'" + name_of(2) + "': it links to another file system"),
            std::string::npos)
      << message;
  EXPECT_EQ(entries(), std::set<std::string>{"f-2.png"});
  EXPECT_TRUE(fs::is_empty(other));
  fs::remove_all(other);
}

}  // namespace
}  // namespace fracticon::platform

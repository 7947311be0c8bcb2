// fracticon --record run as a program, its output read back: raw frames compared with the
// composer's own in this process, GIFs read with giflib, PNGs with Qt, and every way it can fail.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pixel_conversion.h"
#include "platform/qt_icon_platform.h"
#include "platform/quoted_name.h"
#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "renderer/scroller.h"
#include "support/driven_clock.h"
#include "support/offscreen_qt.h"
#include "support/scratch_folder.h"

namespace fracticon {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder per run: `work()` is where fracticon runs and writes, the captured output lies
// beside it, and everything goes when the test is over.
class Scratch {
 public:
  Scratch() { fs::create_directory(work()); }
  ~Scratch() {
    // A case may have taken the write permission away: give it back so that all can go.
    std::error_code ignored;
    fs::permissions(work(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::path base() const { return base_.path(); }
  fs::path work() const { return base_.path() / "run"; }

  // Every name in the work folder, hidden ones (temporary files) too.
  std::set<std::string> entries() const { return testing::entries(work()); }

 private:
  testing::ScratchFolder base_{"fracticon-record"};
};

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Launch {
  std::vector<std::string> args = {};
  std::string prefix = "";     // words before the program, e.g. "env -u DISPLAY"
  std::string before = "";     // shell commands run first, e.g. "ulimit -f 100;"
  std::string stdout_to = "";  // where standard output goes instead of being captured
  bool reader_goes = false;    // standard output into a pipe whose reader leaves at once
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  Bytes out;
  std::string err;
};

Result run_fracticon(const Scratch& scratch, const Launch& launch) {
  const std::string out_file = (scratch.base() / "stdout").string();
  const std::string err_file = (scratch.base() / "stderr").string();
  std::string program = launch.prefix;
  program += ' ';
  program += shell_word(FRACTICON_BINARY);
  for (const std::string& word : launch.args) {
    program += ' ';
    program += shell_word(word);
  }
  std::string command = "cd " + shell_word(scratch.work().string()) + " && " + launch.before;
  if (launch.reader_goes) {
    command +=
        program + " 2>" + shell_word(err_file) + " | (exec 0<&-; true); exit ${PIPESTATUS[0]}";
  } else {
    const std::string out = launch.stdout_to.empty() ? shell_word(out_file) : launch.stdout_to;
    command += " exec " + program + " >" + out + " 2>" + shell_word(err_file);
  }
  const int wait_status = std::system(("bash -c " + shell_word(command)).c_str());
  Result result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
  result.out = read_bytes(out_file);
  const Bytes err = read_bytes(err_file);
  result.err.assign(err.begin(), err.end());
  return result;
}

// The frames of a raw recording, 65,536 bytes each.
std::vector<Bytes> raw_frames(const Scratch& scratch, std::vector<std::string> args) {
  args.insert(args.begin(), {"--record", "-"});
  const Result run = run_fracticon(scratch, {args});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.size() % kIconBytes, 0u);
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + kIconBytes <= run.out.size(); at += kIconBytes) {
    frames.emplace_back(run.out.begin() + at, run.out.begin() + at + kIconBytes);
  }
  return frames;
}

class CollectFrames : public platform::QtIconPlatform {
 public:
  std::vector<Bytes> frames;

 protected:
  void show_frame(const QImage& frame) override {
    frames.emplace_back(frame.constBits(), frame.constBits() + kIconBytes);
  }
};

class Recorder : public ::testing::Test {
 protected:
  // The composer in this process, with the real scroll text (fonts through Qt's offscreen
  // platform).
  static void SetUpTestSuite() { testing::start_offscreen_qt(); }

  // What the composer makes for the ticks start, start + 50, ..., wrapping as the clock does.
  static std::vector<Bytes> composed(std::int32_t start, int count) {
    CollectFrames platform;
    for (int n = 0; n < count; ++n) {
      testing::set_tick(static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + 50u * n));
      MessWithIcon(platform);
    }
    return platform.frames;
  }

  Scratch scratch_;
};

bool holds_text(const Bytes& frame) {
  for (int at = 0; at < kIconBytes; at += 4) {
    if (load_pixel(frame.data() + at) == kTextColour) return true;
  }
  return false;
}

TEST_F(Recorder, RawStreamIsTheComposersBytesAndTheSameOnEveryRun) {
  const std::vector<Bytes> frames = raw_frames(scratch_, {"--frames", "3"});
  ASSERT_EQ(frames.size(), 3u);
  const Bytes first_pixels(frames[0].begin() + 16640, frames[0].begin() + 16644);
  EXPECT_EQ(first_pixels, (Bytes{0xFD, 0x31, 0x5C, 0x5F}));
  EXPECT_EQ(raw_frames(scratch_, {"--frames", "3"}), frames);
  EXPECT_NE(frames[0], frames[1]) << "the animation stands still";

  // A .rgba file holds the same stream, and only it is left in the folder.
  const Result to_file = run_fracticon(scratch_, {{"--record", "out.rgba", "--frames", "3"}});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(scratch_.entries(), std::set<std::string>{"out.rgba"});
  const Bytes file = read_bytes(scratch_.work() / "out.rgba");
  Bytes stream;
  for (const Bytes& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
  EXPECT_EQ(file, stream);
}

TEST_F(Recorder, FramesAreTheComposersForTicksFiftyApartFromTheStartTick) {
  const struct {
    std::int32_t start;
    const char* why;
  } cases[] = {
      {80000, "scroll text in the window"},
      {2147483550, "the tick wraps past 2^31 - 1 to negative"},
      {-2147483648, "the lowest start"},
      {-61000, "negative ticks, text in the window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<Bytes> recorded =
        raw_frames(scratch_, {"--frames", "4", "--start-tick", std::to_string(c.start)});
    const std::vector<Bytes> expected = composed(c.start, 4);
    ASSERT_EQ(recorded.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
      EXPECT_TRUE(recorded[n] == expected[n]) << "frame " << n;
    }
  }
  EXPECT_TRUE(holds_text(composed(80000, 1)[0])) << "the first case no longer shows text";
}

TEST_F(Recorder, LengthComesFromFramesOrSeconds) {
  const struct {
    std::vector<std::string> args;
    std::size_t frames;
  } cases[] = {
      {{}, 200},
      {{"--frames", "1"}, 1},
      {{"--seconds", "0.12"}, 2},   // 2.4 frames
      {{"--seconds", "0.125"}, 3},  // 2.5 rounds up
      {{"--seconds", "1"}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(raw_frames(scratch_, c.args).size(), c.frames);
  }
}

// Reads a GIF with giflib; fails the test when it cannot.
struct GifFile {
  explicit GifFile(const fs::path& path) {
    int error = 0;
    gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
    if (DGifSlurp(gif) != GIF_OK) throw std::runtime_error(GifErrorString(gif->Error));
  }
  ~GifFile() { DGifCloseFile(gif, nullptr); }
  GifFileType* gif = nullptr;
};

// Whether the blocks hold the NETSCAPE2.0 extension with a loop count of 0 (for ever).
bool loops_for_ever(const ExtensionBlock* blocks, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    const ExtensionBlock& app = blocks[i];
    const ExtensionBlock& data = blocks[i + 1];
    if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
        std::string(reinterpret_cast<const char*>(app.Bytes), 11) == "NETSCAPE2.0" &&
        data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 && data.Bytes[0] == 1 &&
        data.Bytes[1] == 0 && data.Bytes[2] == 0) {
      return true;
    }
  }
  return false;
}

TEST_F(Recorder, GifHoldsEveryFrameExactlyOverTheBackground) {
  const struct {
    std::vector<std::string> background;
    platform::Rgb colour;
  } cases[] = {{{}, 0x000000}, {{"--background", "20a1Fe"}, 0x20A1FE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    std::vector<std::string> args{"--frames", "6", "--start-tick", "80000"};
    const std::vector<Bytes> raw = raw_frames(scratch_, args);
    args.insert(args.begin(), {"--record", "anim.gif"});
    args.insert(args.end(), c.background.begin(), c.background.end());
    const Result run = run_fracticon(scratch_, {args});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scratch_.entries(), std::set<std::string>{"anim.gif"});

    GifFile file(scratch_.work() / "anim.gif");
    GifFileType* gif = file.gif;
    EXPECT_EQ(gif->SWidth, kIconSide);
    EXPECT_EQ(gif->SHeight, kIconSide);
    ASSERT_EQ(gif->ImageCount, 6);
    EXPECT_TRUE(loops_for_ever(gif->SavedImages[0].ExtensionBlocks,
                               gif->SavedImages[0].ExtensionBlockCount) ||
                loops_for_ever(gif->ExtensionBlocks, gif->ExtensionBlockCount));
    for (int n = 0; n < gif->ImageCount; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      const SavedImage& image = gif->SavedImages[n];
      GraphicsControlBlock control{};
      ASSERT_EQ(DGifSavedExtensionToGCB(gif, n, &control), GIF_OK);
      EXPECT_EQ(control.DelayTime, 5);
      EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
      ASSERT_EQ(image.ImageDesc.Width, kIconSide);
      ASSERT_EQ(image.ImageDesc.Height, kIconSide);
      const ColorMapObject* map = image.ImageDesc.ColorMap;
      ASSERT_NE(map, nullptr) << "no local colour table";
      EXPECT_LE(map->ColorCount, 16);
      std::set<int> used;
      int wrong = 0;
      for (int row = 0; row < kIconSide; ++row) {
        for (int col = 0; col < kIconSide; ++col) {
          const int index = image.RasterBits[row * kIconSide + col];
          ASSERT_LT(index, map->ColorCount);
          used.insert(index);
          const GifColorType& got = map->Colors[index];
          const platform::Rgb want =
              platform::composite_over(raw[n].data() + icon_offset(row, col), c.colour);
          wrong +=
              (platform::Rgb{got.Red} << 16 | platform::Rgb{got.Green} << 8 | got.Blue) != want;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_LE(used.size(), 10u);
    }
    EXPECT_TRUE(holds_text(raw[0]));
  }
  // Same arguments, same bytes.
  const Bytes first = read_bytes(scratch_.work() / "anim.gif");
  ASSERT_EQ(run_fracticon(scratch_, {{"--record", "anim.gif", "--frames", "6", "--start-tick",
                                      "80000", "--background", "20a1Fe"}})
                .status,
            0);
  EXPECT_EQ(read_bytes(scratch_.work() / "anim.gif"), first);
}

TEST_F(Recorder, PngPatternWritesOneStraightAlphaFilePerFrame) {
  const std::vector<std::string> args{"--frames", "4", "--start-tick", "-61000"};
  const std::vector<Bytes> raw = raw_frames(scratch_, args);
  ASSERT_EQ(raw.size(), 4u);
  fs::create_directory(scratch_.work() / "out");
  std::vector<std::string> record{"--record", "out/f-%03d-100%%.png"};
  record.insert(record.end(), args.begin(), args.end());
  const Result run = run_fracticon(scratch_, {record});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch_.work() / "out")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"f-000-100%.png", "f-001-100%.png", "f-002-100%.png",
                                          "f-003-100%.png"}));
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const QImage image(QString::fromStdString(
        (scratch_.work() / "out" / ("f-00" + std::to_string(n) + "-100%.png")).string()));
    ASSERT_EQ(image.size(), QSize(kIconSide, kIconSide));
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int wrong = 0;
    for (int row = 0; row < kIconSide; ++row) {
      for (int col = 0; col < kIconSide; ++col) {
        wrong += argb.pixel(col, row) !=
                 platform::to_straight_argb(raw[n].data() + icon_offset(row, col));
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Each failure: its status, one line on stderr saying what went wrong, nothing on stdout, and
// nothing left in the folder but what the case put there.
struct Failure {
  const char* name;
  Launch launch;
  int status;
  std::vector<std::string> message;  // all of these in the line
  std::function<void(const Scratch&)> prepare = nullptr;
  std::set<std::string> left = {};
  std::function<void(const Scratch&)> check = nullptr;  // what must still hold afterwards
};

void expect_failure(const Failure& c) {
  SCOPED_TRACE(c.name);
  Scratch scratch;
  if (c.prepare) c.prepare(scratch);
  const Result run = run_fracticon(scratch, c.launch);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err.rfind("fracticon: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  const std::string line = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(std::count_if(line.begin(), line.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
            0)
      << "control characters in: " << platform::quoted_name(run.err);
  for (const std::string& part : c.message) {
    EXPECT_NE(run.err.find(part), std::string::npos) << "'" << part << "' not in: " << run.err;
  }
  if (c.launch.stdout_to.empty() && !c.launch.reader_goes) {
    EXPECT_TRUE(run.out.empty());
  }
  std::error_code ignored;
  fs::permissions(scratch.work(), fs::perms::owner_all, fs::perm_options::add, ignored);
  EXPECT_EQ(scratch.entries(), c.left);
  if (c.check) c.check(scratch);
}

// Every value rule is checked against the parser in-process; these show the whole program's way
// of ending on a usage error.
TEST(RecorderFailures, UsageErrorsAreStatusTwo) {
  const std::vector<std::string> forms{"'out.txt'", "'-'", ".rgba", ".gif", "%04d.png"};
  const Failure cases[] = {
      {"unknown form", {{"--record", "out.txt"}}, 2, forms},
      {"zero frames", {{"--record", "x.gif", "--frames", "0"}}, 2, {"--frames", "'0'"}},
      {"control characters in the name are shown escaped",
       {{"--record", "a\nb\x1b[2J\xff.txt"}},
       2,
       {"'a\\nb\\x1b[2J\\xff.txt'", "unknown kind of file"}},
  };
  for (const Failure& c : cases) expect_failure(c);
}

TEST(RecorderFailures, InputOutputErrorsAreStatusOneAndLeaveNothing) {
  // Root writes anywhere: the folder that may not be written to is tried as nobody instead.
  const bool root = ::geteuid() == 0;
  const Failure cases[] = {
      {"missing folder",
       {{"--record", "missing/x.gif"}},
       1,
       {"missing/x.gif", "No such file or directory"}},
      {"missing folder, raw", {{"--record", "missing/x.rgba"}}, 1, {"missing/x.rgba"}},
      {"control characters in the name are shown escaped",
       {{"--record", "missing/\x1b]0;title\x07\r\n\xe9.gif"}},
       1,
       {"'missing/\\x1b]0;title\\x07\\r\\n\\xe9.gif'", "No such file or directory"}},
      {"missing folder, png",
       {{"--record", "missing/f%02d.png"}},
       1,
       {"missing/f00.png", "No such file or directory"}},
      {"folder is a file",
       {{"--record", "plain/x.gif"}},
       1,
       {"plain/x.gif", "Not a directory"},
       [](const Scratch& s) { std::ofstream(s.work() / "plain") << "x"; },
       {"plain"}},
      {"folder not writable",
       {{"--record", "x.gif"}, root ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : ""},
       1,
       {"x.gif", "Permission denied"},
       [root](const Scratch& s) {
         if (root) {
           fs::permissions(s.base(), fs::perms::others_read | fs::perms::others_exec,
                           fs::perm_options::add);
         } else {
           fs::permissions(s.work(), fs::perms::owner_write, fs::perm_options::remove);
         }
       }},
      {"third frame's name taken by a folder: the first two never appear",
       {{"--record", "f-%03d.png", "--frames", "5"}},
       1,
       {"f-002.png", "Is a directory"},
       [](const Scratch& s) { fs::create_directory(s.work() / "f-002.png"); },
       {"f-002.png"}},
      {"an earlier recording's frame under the same name stays",
       {{"--record", "f-%03d.png", "--frames", "5"}},
       1,
       {"f-002.png", "Is a directory"},
       [](const Scratch& s) {
         std::ofstream(s.work() / "f-000.png") << "earlier";
         fs::create_directory(s.work() / "f-002.png");
       },
       {"f-000.png", "f-002.png"}},
      {"file size limit, raw",
       {{"--record", "x.rgba", "--frames", "10"}, "", "ulimit -f 100;"},
       1,
       {"x.rgba", "File too large"}},
      {"file size limit, gif",
       {{"--record", "x.gif", "--frames", "100", "--start-tick", "80000"}, "", "ulimit -f 8;"},
       1,
       {"x.gif", "File too large"}},
      {"standard output full",
       {{"--record", "-", "--frames", "2"}, "", "", "/dev/full"},
       1,
       {"standard output", "No space left on device"}},
      {"reader of standard output gone",
       {{"--record", "-"}, "", "", "", true},
       1,
       {"standard output", "Broken pipe"}},
      {"no display, no terminal",
       {{}, "env -u DISPLAY -u WAYLAND_DISPLAY"},
       1,
       {"no display", "not a terminal", "--record"}},
      {"terminal asked for, none there", {{"--terminal"}}, 1, {"--terminal", "terminal"}},
  };
  for (const Failure& c : cases) expect_failure(c);
}

std::string read_text(const fs::path& path) {
  const Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(Recorder, NamesKeepTheirBytesExactlyWhateverTheLocale) {
  // U+FFFD in UTF-8: what a name that is not UTF-8 becomes when it passes through a text string.
  const std::string replacement = "\xef\xbf\xbd";
  const struct {
    const char* path;
    std::set<std::string> written;
    std::string lookalike;  // the name the path would turn into, holding an older file
  } cases[] = {
      {"\xff.gif", {"\xff.gif"}, replacement + ".gif"},
      {"\xe9t\xe9.rgba", {"\xe9t\xe9.rgba"}, replacement + "t" + replacement + ".rgba"},
      {"\xff\xfe-%02d.png", {"\xff\xfe-00.png", "\xff\xfe-01.png"}, replacement + "-00.png"},
      {"caf\xc3\xa9-%d.png", {"caf\xc3\xa9-0.png", "caf\xc3\xa9-1.png"}, "caf-0.png"},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("LC_ALL=") + locale + ", " + platform::quoted_name(c.path));
      Scratch scratch;
      write_text(scratch.work() / c.lookalike, "precious");
      const Result run = run_fracticon(
          scratch, {{"--record", c.path, "--frames", "2"}, std::string("env LC_ALL=") + locale});
      ASSERT_EQ(run.status, 0) << run.err;
      std::set<std::string> expected = c.written;
      expected.insert(c.lookalike);
      EXPECT_EQ(scratch.entries(), expected);
      EXPECT_EQ(read_text(scratch.work() / c.lookalike), "precious");
      for (const std::string& name : c.written) {
        std::error_code missing;
        EXPECT_GT(fs::file_size(scratch.work() / name, missing), 100u)
            << platform::quoted_name(name) << ": " << missing.message();
      }
    }
  }
}

TEST_F(Recorder, NamesUpToTheLongestTheFileSystemTakesAreWritten) {
  const std::string stem(247, 'n');  // with ".gif" and four more bytes: 255, the longest name
  const struct {
    std::string path;
    std::set<std::string> written;
  } cases[] = {
      {stem + "abcd.gif", {stem + "abcd.gif"}},
      {stem + "a.rgba", {stem + "a.rgba"}},
      {stem + "%04d.png", {stem + "0000.png", stem + "0001.png"}},
      {std::string(247, '\xe9') + "%4d.png",
       {std::string(247, '\xe9') + "   0.png", std::string(247, '\xe9') + "   1.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    Scratch scratch;
    const Result run = run_fracticon(scratch, {{"--record", c.path, "--frames", "2"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scratch.entries(), c.written);
  }
}

TEST_F(Recorder, ReplacedFilesKeepTheirPermissionsAndNewOnesFollowTheUmask) {
  const struct {
    const char* path;
    const char* existing;  // "" for none
    fs::perms before;
    const char* umask;
    std::vector<std::string> written;
    fs::perms after;
  } cases[] = {
      {"x.gif", "x.gif", fs::perms(0600), "022", {"x.gif"}, fs::perms(0600)},
      {"x.rgba", "x.rgba", fs::perms(0640), "022", {"x.rgba"}, fs::perms(0640)},
      {"x.gif", "x.gif", fs::perms(0666), "077", {"x.gif"}, fs::perms(0666)},
      {"f%d.png", "f1.png", fs::perms(0604), "022", {"f1.png"}, fs::perms(0604)},
      {"f%d.png", "f1.png", fs::perms(0604), "022", {"f0.png"}, fs::perms(0644)},
      {"x.gif", "", fs::perms(0), "027", {"x.gif"}, fs::perms(0640)},
      {"f%d.png", "", fs::perms(0), "077", {"f0.png", "f1.png"}, fs::perms(0600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " over " + c.existing + ", umask " + c.umask);
    Scratch scratch;
    if (*c.existing != '\0') {
      write_text(scratch.work() / c.existing, "earlier");
      fs::permissions(scratch.work() / c.existing, c.before);
    }
    const Result run = run_fracticon(
        scratch,
        {{"--record", c.path, "--frames", "2"}, "", std::string("umask ") + c.umask + ";"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& name : c.written) {
      SCOPED_TRACE(name);
      EXPECT_NE(read_text(scratch.work() / name), "earlier");
      EXPECT_EQ(fs::status(scratch.work() / name).permissions(), c.after);
    }
  }
}

TEST_F(Recorder, NonBlockingStandardOutputWaitsForASlowReader) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The flag belongs to the pipe's writing end, which fracticon inherits as it is.
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, ::fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string err_file = (scratch_.base() / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::execl(FRACTICON_BINARY, FRACTICON_BINARY, "--record", "-", "--frames", "40",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::size_t total = 0;
  char chunk[16384];
  for (;;) {
    // A reader much slower than the writer: the pipe is full nearly all the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << wait_status << ": " << read_text(err_file);
  EXPECT_EQ(total, 40u * kIconBytes);
}

// A named socket at `path`, left behind when its descriptor is closed.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot make the socket " + path.string());
  }
  ::close(fd);
}

void make_fifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

void make_read_only(const fs::path& path) {
  write_text(path, "earlier");
  fs::permissions(path, fs::perms(0444));
}

TEST(RecorderFailures, TargetsThatMustNotBeReplacedAreRefusedBeforeTheRecording) {
  // Without end: a target checked only when the recording is over would never fail, and the
  // timeout (far beyond the moment the refusal takes) would end the run with another status.
  const auto endless = [](const char* path) {
    return Launch{{"--record", path, "--frames", "2000000000"}, "timeout -s KILL 20"};
  };
  const auto still_earlier = [](const char* name) {
    return [name](const Scratch& s) { EXPECT_EQ(read_text(s.work() / name), "earlier"); };
  };
  const auto still_fifo = [](const char* name) {
    return [name](const Scratch& s) { EXPECT_TRUE(fs::is_fifo(s.work() / name)); };
  };
  const Failure cases[] = {
      {"a folder, gif",
       endless("d.gif"),
       1,
       {"'d.gif'", "Is a directory"},
       [](const Scratch& s) { fs::create_directory(s.work() / "d.gif"); },
       {"d.gif"}},
      {"a folder, raw",
       endless("d.rgba"),
       1,
       {"'d.rgba'", "Is a directory"},
       [](const Scratch& s) { fs::create_directory(s.work() / "d.rgba"); },
       {"d.rgba"}},
      {"a folder, first png",
       endless("d%d.png"),
       1,
       {"'d0.png'", "Is a directory"},
       [](const Scratch& s) { fs::create_directory(s.work() / "d0.png"); },
       {"d0.png"}},
      {"a FIFO, gif",
       endless("p.gif"),
       1,
       {"'p.gif'", "FIFO", "not a regular file"},
       [](const Scratch& s) { make_fifo(s.work() / "p.gif"); },
       {"p.gif"},
       still_fifo("p.gif")},
      {"a FIFO, raw",
       endless("p.rgba"),
       1,
       {"'p.rgba'", "FIFO"},
       [](const Scratch& s) { make_fifo(s.work() / "p.rgba"); },
       {"p.rgba"},
       still_fifo("p.rgba")},
      {"a FIFO, a later png: refused at its frame",
       endless("p%d.png"),
       1,
       {"'p3.png'", "FIFO"},
       [](const Scratch& s) { make_fifo(s.work() / "p3.png"); },
       {"p3.png"},
       still_fifo("p3.png")},
      {"a device through a symbolic link",
       endless("null.gif"),
       1,
       {"'null.gif'", "device", "not a regular file"},
       [](const Scratch& s) { fs::create_symlink("/dev/null", s.work() / "null.gif"); },
       {"null.gif"}},
      {"a socket",
       endless("s.rgba"),
       1,
       {"'s.rgba'", "socket", "not a regular file"},
       [](const Scratch& s) { make_socket(s.work() / "s.rgba"); },
       {"s.rgba"}},
      {"a read-only file, gif",
       endless("r.gif"),
       1,
       {"'r.gif'", "read-only"},
       [](const Scratch& s) { make_read_only(s.work() / "r.gif"); },
       {"r.gif"},
       still_earlier("r.gif")},
      {"a read-only file, raw",
       endless("r.rgba"),
       1,
       {"'r.rgba'", "read-only"},
       [](const Scratch& s) { make_read_only(s.work() / "r.rgba"); },
       {"r.rgba"},
       still_earlier("r.rgba")},
      {"a read-only file, first png",
       endless("r%d.png"),
       1,
       {"'r0.png'", "read-only"},
       [](const Scratch& s) { make_read_only(s.work() / "r0.png"); },
       {"r0.png"},
       still_earlier("r0.png")},
      {"a name one byte too long, gif",
       endless((std::string(252, 'n') + ".gif").c_str()),
       1,
       {"File name too long"}},
  };
  for (const Failure& c : cases) expect_failure(c);
}

// Whether some entry of the work folder starts with `prefix` and, when `inside` is given, holds a
// file of that name: the sign that a recording is writing (a temporary file, or the private folder
// of PNG frames with a few frames in it).
bool writing(const Scratch& scratch, const std::string& prefix, const std::string& inside) {
  for (const std::string& name : scratch.entries()) {
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code ignored;
    if (inside.empty() || fs::exists(scratch.work() / name / inside, ignored)) return true;
  }
  return false;
}

struct Interrupted {
  int wait_status = 0;
  std::string err;
};

// Starts fracticon recording without end in a fresh folder (cores off, so that a signal that dumps
// one leaves none there), waits until it is writing (see `writing`), sends `signal_number` and
// waits for it to end.
Interrupted interrupt_recording(const Scratch& scratch, const std::string& path,
                                const std::string& prefix, const std::string& inside,
                                int signal_number) {
  const std::string err_file = (scratch.base() / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (::chdir(scratch.work().c_str()) != 0) ::_exit(126);
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execl(FRACTICON_BINARY, FRACTICON_BINARY, "--record", path.c_str(), "--frames", "2000000000",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = writing(scratch, prefix, inside);
    // Much more often than a frame takes, so the signal comes while the recording is just starting.
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_TRUE(seen) << prefix << " " << inside << " never appeared";
  ::kill(pid, signal_number);
  Interrupted result;
  ::waitpid(pid, &result.wait_status, 0);
  const Bytes bytes = read_bytes(err_file);
  result.err.assign(bytes.begin(), bytes.end());
  return result;
}

// What each kind of recording writes while under way, and how it shows.
struct Writing {
  const char* path;
  const char* prefix;  // the temporary file, or the private folder of the PNG frames
  const char* inside;  // in that folder: a frame that shows a few frames wait there
};
constexpr Writing kWriting[] = {
    {"x.gif", ".x.gif.", ""},
    {"f-%04d.png", ".f-0000.png.", "3"},
    {"x.rgba", ".x.rgba.", ""},
};

TEST(RecorderFailures, InterruptedRecordingLeavesNothing) {
  const int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
  // The signal comes the moment the first temporary file appears, when the program has only just
  // started; a gap in the handling shows up within a few tries, so each case runs 20 times.
  for (std::size_t i = 0; i < std::size(kWriting); ++i) {
    const Writing& c = kWriting[i];
    for (int attempt = 0; attempt < 20; ++attempt) {
      SCOPED_TRACE(std::string(c.path) + ", attempt " + std::to_string(attempt));
      Scratch scratch;
      const Interrupted run =
          interrupt_recording(scratch, c.path, c.prefix, c.inside, quit_signals[i]);
      ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.err;
      ASSERT_EQ(WEXITSTATUS(run.wait_status), 1) << run.err;
      ASSERT_NE(run.err.find("fracticon: recording interrupted"), std::string::npos) << run.err;
      ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      ASSERT_EQ(scratch.entries(), std::set<std::string>{});
    }
  }
}

TEST(RecorderFailures, OtherTerminatingSignalsRemoveWhatWasWrittenAndEndTheProcessAsTheSignalDoes) {
  const int deadly[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM};
  for (const Writing& c : kWriting) {
    for (const int signal_number : deadly) {
      // Twice each: once may hit the quiet moment between two frames.
      for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(std::string(c.path) + ", " + ::strsignal(signal_number) + ", attempt " +
                     std::to_string(attempt));
        Scratch scratch;
        const Interrupted run =
            interrupt_recording(scratch, c.path, c.prefix, c.inside, signal_number);
        ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << run.wait_status << " " << run.err;
        EXPECT_EQ(WTERMSIG(run.wait_status), signal_number);
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(scratch.entries(), std::set<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace fracticon

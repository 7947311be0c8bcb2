// fracticon --record run as a program, its output read back: raw frames compared with the
// composer's own in this process, GIFs read with giflib, PNGs with Qt, and every way it can fail.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/qt_icon_platform.h"
#include "platform/messages/quoted_name.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/pixels/straight_over.h"
#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "renderer/scroller.h"
#include "support/driven_clock.h"
#include "support/offscreen_qt.h"
#include "support/one_line.h"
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

class CollectFrames : public platform::FrameSink {
 public:
  std::vector<Bytes> frames;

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
    CollectFrames sink;
    platform::QtIconPlatform platform;
    platform.add_sink(sink);
    for (int n = 0; n < count; ++n) {
      testing::set_tick(static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + 50u * n));
      MessWithIcon(platform);
    }
    return sink.frames;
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
  } cases[] = {{{}, 0x000000},
               {{"--background", "dcdad5"}, 0xDCDAD5},   // light: colour above alpha shows there
               {{"--background", "20a1Fe"}, 0x20A1FE}};  // last: run again below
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
              platform::straight_over(raw[n].data() + icon_offset(row, col), c.colour);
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

// Frames carry colour above alpha in their translucent rings. On a light background the GIF shows
// what the PNG frames (straight alpha) show laid on it with a correctly rounded "over": the GIF's
// table holds each colour exactly, so the only difference is the rounding of the PNG's 8-bit
// straight colours, at most 1 level. The frames' premultiplied bytes laid on it as they are would
// add light there (the rings would turn white), which the check of the old rule below shows.
TEST_F(Recorder, GifOnALightBackgroundIsThePngFramesLaidOnIt) {
  constexpr platform::Rgb kLight = 0xDCDAD5;  // a light grey panel
  const std::vector<std::string> args{"--frames", "3", "--start-tick", "80000"};
  const std::vector<Bytes> raw = raw_frames(scratch_, args);
  ASSERT_EQ(raw.size(), 3u);
  std::vector<std::string> gif_args{"--record", "anim.gif", "--background", "dcdad5"};
  gif_args.insert(gif_args.end(), args.begin(), args.end());
  ASSERT_EQ(run_fracticon(scratch_, {gif_args}).status, 0);
  std::vector<std::string> png_args{"--record", "f-%d.png"};
  png_args.insert(png_args.end(), args.begin(), args.end());
  ASSERT_EQ(run_fracticon(scratch_, {png_args}).status, 0);

  GifFile file(scratch_.work() / "anim.gif");
  ASSERT_EQ(file.gif->ImageCount, 3);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const QImage png = QImage(QString::fromStdString(
                                  (scratch_.work() / ("f-" + std::to_string(n) + ".png")).string()))
                           .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(png.size(), QSize(kIconSide, kIconSide));
    const SavedImage& image = file.gif->SavedImages[n];
    ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
    int largest = 0, off_by_one = 0, translucent = 0, lighter_premultiplied = 0;
    for (int row = 0; row < kIconSide; ++row) {
      for (int col = 0; col < kIconSide; ++col) {
        const GifColorType& got =
            image.ImageDesc.ColorMap->Colors[image.RasterBits[row * kIconSide + col]];
        const int shown[3] = {got.Red, got.Green, got.Blue};
        const QRgb straight = png.pixel(col, row);
        const int alpha = qAlpha(straight);
        const int colour[3] = {qRed(straight), qGreen(straight), qBlue(straight)};
        const std::uint8_t* frame = raw[n].data() + icon_offset(row, col);
        const bool partial = alpha != 0 && alpha != 255;
        translucent += partial;
        bool lighter = false;
        for (int c = 0; c < 3; ++c) {
          const int b = (kLight >> (16 - 8 * c)) & 0xFF;
          // Straight over, rounded to nearest (255 is odd: no value falls on a half).
          const int laid = (colour[c] * alpha + b * (255 - alpha) + 127) / 255;
          const int difference = std::abs(shown[c] - laid);
          largest = std::max(largest, difference);
          off_by_one += difference == 1;
          // The frame's own bytes laid on with their own alpha byte, as before.
          const int premultiplied = std::min(255, frame[c] + (b * (255 - frame[3]) + 127) / 255);
          lighter = lighter || premultiplied > laid + 1;
        }
        lighter_premultiplied += partial && lighter;
      }
    }
    EXPECT_LE(largest, 1) << off_by_one << " channels 1 level off";
    EXPECT_GT(translucent, 0) << "the frame has no translucent pixel to show the rule on";
    EXPECT_GT(lighter_premultiplied, 0)
        << "no pixel that its premultiplied bytes as they are would show lighter";
  }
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

// What is wrong with a PNG file's chunk sequence ("" when nothing): the signature, then chunks of
// length, type, data and CRC, IHDR first and IEND last, the file ending right after IEND's CRC. A
// decoder stops reading at IEND, so reading the image back cannot show bytes after it.
std::string png_chunk_fault(const Bytes& file) {
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < signature.size() ||
      !std::equal(signature.begin(), signature.end(), file.begin())) {
    return "no PNG signature";
  }
  std::size_t at = signature.size();
  for (bool first = true;; first = false) {
    if (file.size() - at < 12) return "a chunk cut short at byte " + std::to_string(at);
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                           file.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    if (first && type != "IHDR") return "the first chunk is not IHDR";
    if (length > file.size() - at - 12) return type + " runs past the end of the file";
    at += 12 + length;
    if (type != "IEND") continue;
    // IEND holds nothing, so its CRC is always the same.
    const Bytes end_crc{0xAE, 0x42, 0x60, 0x82};
    if (length != 0 || !std::equal(end_crc.begin(), end_crc.end(), file.end() - 4)) {
      return "a malformed IEND";
    }
    if (at != file.size()) return std::to_string(file.size() - at) + " bytes after IEND";
    return "";
  }
}

TEST_F(Recorder, EveryPngFileEndsRightAfterItsLastChunk) {
  // From the default start the frames' PNGs grow and shrink: a file that is written where a larger
  // one was before must not keep any of it.
  const Result run = run_fracticon(scratch_, {{"--record", "f%02d.png", "--frames", "30"}});
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t largest = 0;
  bool shrank = false;
  for (int n = 0; n < 30; ++n) {
    const std::string name = (n < 10 ? "f0" : "f") + std::to_string(n) + ".png";
    SCOPED_TRACE(name);
    const Bytes file = read_bytes(scratch_.work() / name);
    EXPECT_EQ(png_chunk_fault(file), "");
    shrank = shrank || file.size() < largest;
    largest = std::max(largest, file.size());
  }
  EXPECT_TRUE(shrank) << "no frame is smaller than one before it: the case shows nothing";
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
  EXPECT_TRUE(testing::is_one_line_starting_with(run.err, "fracticon: "));
  const std::string line = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(std::count_if(line.begin(), line.end(),
                          [](unsigned char byte) { return byte < 0x20 || byte == 0x7f; }),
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
      {"reader of standard output gone where SIGPIPE was ignored at start, as for other filters",
       {{"--record", "-"}, "", "trap '' PIPE;", "", true},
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

// The program `name` as the shell finds it, the system's folders (where mkfs.vfat lies) searched
// too; empty when there is none.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  folders += ":/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// A FAT file system of its own in an image file, mounted through FUSE (fusefat) at `path` for as
// long as this lives. `why_not` says why none could be mounted here (no /dev/fuse, no fusefat, a
// container that may not mount), and is empty when it is mounted.
class FatMount {
 public:
  FatMount(const fs::path& image, fs::path path) : path_(std::move(path)) {
    const std::string mkfs = find_program("mkfs.vfat");
    const std::string fusefat = find_program("fusefat");
    if (mkfs.empty() || fusefat.empty()) {
      why_not = "needs mkfs.vfat (dosfstools) and fusefat to mount a FAT file system";
      return;
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      why_not = std::string("FUSE cannot be used here: /dev/fuse: ") + std::strerror(errno);
      return;
    }
    ::close(fuse);
    const fs::path log = image.string() + ".log";
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 32 << 20);
    fs::create_directory(path_);
    const std::string quiet = " >" + shell_word(log.string()) + " 2>&1";
    if (std::system((shell_word(mkfs) + " " + shell_word(image.string()) + quiet).c_str()) != 0) {
      why_not = "mkfs.vfat failed: " + read_log(log);
      return;
    }
    // fusefat returns once the file system is mounted, its daemon going on in the background.
    if (std::system((shell_word(fusefat) + " -o rw+ " + shell_word(image.string()) + " " +
                     shell_word(path_.string()) + quiet)
                        .c_str()) != 0) {
      why_not = "fusefat could not mount a FAT image here: " + read_log(log);
      return;
    }
    mounted_ = true;
    struct stat mount_point {};
    struct stat parent {};
    if (::stat(path_.c_str(), &mount_point) != 0 ||
        ::stat(path_.parent_path().c_str(), &parent) != 0 || mount_point.st_dev == parent.st_dev) {
      why_not = "fusefat said it mounted " + path_.string() + ", but nothing is mounted there";
    }
  }

  ~FatMount() {
    if (!mounted_) return;
    // Root unmounts it itself; anyone else through FUSE's helper. The daemon ends with the mount.
    if (::geteuid() == 0) {
      if (::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
      return;
    }
    for (const char* helper : {"fusermount3", "fusermount"}) {
      const std::string program = find_program(helper);
      if (!program.empty() &&
          std::system((shell_word(program) + " -u -z " + shell_word(path_.string())).c_str()) ==
              0) {
        return;
      }
    }
  }

  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  const fs::path& path() const { return path_; }

  std::string why_not;

 private:
  static std::string read_log(const fs::path& log) {
    const Bytes bytes = read_bytes(log);
    std::string text(bytes.begin(), bytes.end());
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }

  fs::path path_;
  bool mounted_ = false;
};

TEST_F(Recorder, AFileSystemThatKeepsNoModesGetsTheRecordingWithItsOwnMode) {
  FatMount fat(scratch_.base() / "fat.img", scratch_.work() / "fat");
  if (!fat.why_not.empty()) GTEST_SKIP() << fat.why_not;
  // The mode FAT gives every file, whatever it was created with: fusefat takes no mode change.
  write_text(fat.path() / "probe", "probe");
  const fs::perms fat_mode = fs::status(fat.path() / "probe").permissions();
  fs::remove(fat.path() / "probe");
  ASSERT_NE(::chmod(fat.path().c_str(), 0755), 0) << "this FAT file system keeps modes";
  // Whether its rename replaces a file of the new name, as POSIX asks: fusefat 0.3 (Debian 13)
  // refuses with EEXIST. There a recording over an earlier file cannot take its name: it must fail
  // in one line and leave the earlier file as it was.
  write_text(fat.path() / "probe-a", "a");
  write_text(fat.path() / "probe-b", "b");
  const bool replaces =
      ::rename((fat.path() / "probe-a").c_str(), (fat.path() / "probe-b").c_str()) == 0;
  for (const auto& entry : fs::directory_iterator(fat.path())) fs::remove(entry.path());

  const struct {
    const char* path;
    const char* existing;                                      // "" for none
    std::vector<std::pair<std::string, std::string>> written;  // a file, the plain one it equals
  } cases[] = {
      {"x.gif", "", {{"x.gif", "plain.gif"}}},
      {"x.rgba", "", {{"x.rgba", "plain.rgba"}}},
      {"x.gif", "x.gif", {{"x.gif", "plain.gif"}}},
      {"x.rgba", "x.rgba", {{"x.rgba", "plain.rgba"}}},
      {"f-%d.png", "", {{"f-0.png", "plain0.png"}, {"f-1.png", "plain1.png"}}},
      {"f-%d.png", "f-1.png", {{"f-0.png", "plain0.png"}, {"f-1.png", "plain1.png"}}},
  };
  // The same recordings on the scratch folder's own file system, to compare the bytes with.
  for (const char* plain : {"plain.gif", "plain.rgba", "plain%d.png"}) {
    ASSERT_EQ(run_fracticon(scratch_, {{"--record", plain, "--frames", "2"}}).status, 0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (*c.existing != '\0' ? " over an earlier file" : ""));
    for (const auto& entry : fs::directory_iterator(fat.path())) fs::remove(entry.path());
    if (*c.existing != '\0') write_text(fat.path() / c.existing, "earlier");
    const Result run =
        run_fracticon(scratch_, {{"--record", "fat/" + std::string(c.path), "--frames", "2"}});
    if (*c.existing != '\0' && !replaces) {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(testing::is_one_line_starting_with(run.err, "fracticon: cannot write"))
          << run.err;
      EXPECT_EQ(read_text(fat.path() / c.existing), "earlier");
      continue;
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    if (run.status != 0) continue;
    std::set<std::string> expected;
    for (const auto& [file, plain] : c.written) {
      SCOPED_TRACE(file);
      expected.insert(file);
      EXPECT_TRUE(read_bytes(fat.path() / file) == read_bytes(scratch_.work() / plain));
      EXPECT_EQ(fs::status(fat.path() / file).permissions(), fat_mode);
    }
    EXPECT_EQ(testing::entries(fat.path()), expected);
  }
}

// One system call that succeeded, as strace shows it: `name(args) = result`.
struct TracedCall {
  std::string line;
  std::string name;
  std::vector<std::string> args;  // split at ", ", which no name in these recordings holds
  long result = -1;
};

std::vector<TracedCall> successful_calls(const fs::path& trace) {
  std::vector<TracedCall> calls;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // strace pads short calls with spaces before " = ".
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    const std::size_t close = equals == std::string::npos ? equals : line.rfind(')', equals);
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    TracedCall call{
        line, line.substr(0, open), {}, std::strtol(line.c_str() + equals + 3, nullptr, 10)};
    if (call.result < 0) continue;
    const std::string args = line.substr(open + 1, close - open - 1);
    for (std::size_t start = 0; start <= args.size();) {
      const std::size_t end = std::min(args.find(", ", start), args.size());
      call.args.push_back(args.substr(start, end - start));
      start = end + 2;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// What is wrong with the order of the calls in `trace` for "only complete files ever appear",
// power cuts included: each file that takes a name (linkat, rename, renameat) must have been
// synced (fsync or fdatasync on a descriptor of it, or syncfs of the file system after it was
// made: the scratch folder and its files are on one) before, and the folder ("." here) after the
// last name was given. Empty when nothing is.
std::string sync_order_fault(const fs::path& trace) {
  std::vector<bool> synced;                         // per file this run created
  std::map<long, std::size_t> file_of_fd;           // the open descriptors of those files
  std::map<std::string, std::size_t> file_of_name;  // "FOLDER_FD:NAME" of those that have names
  std::map<long, bool> folder_fds;                  // descriptors of "." open now
  bool named = false;
  bool folder_synced_since = false;
  std::string faults;
  const auto unquoted = [](const std::string& arg) { return arg.substr(1, arg.size() - 2); };
  const auto name_file = [&](const TracedCall& call, const std::string& from) {
    const auto file = file_of_name.find(from);
    if (file == file_of_name.end() || !synced[file->second])
      faults += "unsynced: " + call.line + "\n";
    named = true;
    folder_synced_since = false;
  };
  for (const TracedCall& call : successful_calls(trace)) {
    const std::vector<std::string>& a = call.args;
    if (call.name == "openat" && a.size() >= 3) {
      file_of_fd.erase(call.result);
      folder_fds.erase(call.result);
      const std::string path = unquoted(a[1]);
      const bool created =
          a[2].find("O_CREAT") != std::string::npos || a[2].find("O_TMPFILE") != std::string::npos;
      if (created && path.front() != '/') {
        file_of_fd[call.result] = synced.size();
        if (a[2].find("O_TMPFILE") == std::string::npos)
          file_of_name[a[0] + ":" + path] = synced.size();
        synced.push_back(false);
      } else if (a[2].find("O_DIRECTORY") != std::string::npos && (path == "." || path == "./")) {
        folder_fds[call.result] = true;
      }
    } else if ((call.name == "fsync" || call.name == "fdatasync") && !a.empty()) {
      const long fd = std::strtol(a[0].c_str(), nullptr, 10);
      if (const auto file = file_of_fd.find(fd); file != file_of_fd.end())
        synced[file->second] = true;
      if (folder_fds.count(fd) != 0 && named) folder_synced_since = true;
    } else if (call.name == "syncfs") {
      std::fill(synced.begin(), synced.end(), true);
    } else if (call.name == "linkat" && a.size() >= 4) {
      const std::string from = unquoted(a[1]);
      const std::string fd_prefix = "/proc/self/fd/";
      if (from.rfind(fd_prefix, 0) != 0) continue;
      const auto file = file_of_fd.find(std::strtol(from.c_str() + fd_prefix.size(), nullptr, 10));
      if (file == file_of_fd.end()) continue;
      const std::string key = "linked:" + unquoted(a[3]);
      file_of_name[key] = file->second;
      file_of_name["AT_FDCWD:" + unquoted(a[3])] = file->second;
      name_file(call, key);
    } else if (call.name == "rename" && a.size() >= 2) {
      name_file(call, "AT_FDCWD:" + unquoted(a[0]));
    } else if ((call.name == "renameat" || call.name == "renameat2") && a.size() >= 4) {
      name_file(call, a[0] + ":" + unquoted(a[1]));
    }
  }
  if (!named) faults += "no file took a name\n";
  if (named && !folder_synced_since) faults += "the folder was not synced after the last name\n";
  return faults;
}

TEST_F(Recorder, FilesReachTheDiskBeforeTheyTakeTheirNamesAndTheNamesAfter) {
  const std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "needs strace, to see the order of the calls";
  if (std::system((shell_word(strace) + " -o /dev/null true 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "strace cannot trace a program here (ptrace is not allowed)";
  }
  // LeakSanitizer, in a sanitizer build, cannot work in a traced process.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      std::string(asan != nullptr && *asan != '\0' ? asan + std::string(":") : "") +
      "detect_leaks=0";
  const fs::path trace = scratch_.base() / "trace";
  const std::string prefix =
      "env ASAN_OPTIONS=" + shell_word(asan_options) + " " + shell_word(strace) + " -o " +
      shell_word(trace.string()) +
      " -e trace=openat,fsync,fdatasync,syncfs,linkat,rename,renameat,renameat2";
  const struct {
    const char* path;
    const char* existing;  // "" for none
  } cases[] = {
      {"x.gif", ""},        {"x.gif", "x.gif"}, {"x.rgba", ""},
      {"x.rgba", "x.rgba"}, {"f-%d.png", ""},   {"f-%d.png", "f-1.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (*c.existing != '\0' ? " over an earlier file" : ""));
    Scratch scratch;
    if (*c.existing != '\0') write_text(scratch.work() / c.existing, "earlier");
    const Result run = run_fracticon(scratch, {{"--record", c.path, "--frames", "3"}, prefix});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sync_order_fault(trace), "");
  }
}

// Every path under `folder`, relative to it; a symbolic link with " -> " and what it holds, not
// followed.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string path = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) path += " -> " + fs::read_symlink(entry.path()).string();
    paths.insert(path);
  }
  return paths;
}

TEST_F(Recorder, ALinkIsWrittenThroughToWhereItLeadsAsTheShellWould) {
  // Plain recordings of each kind, to compare with what went through the links.
  for (const char* plain : {"plain.gif", "plain.rgba", "plain%d.png"}) {
    ASSERT_EQ(run_fracticon(scratch_, {{"--record", plain, "--frames", "2"}}).status, 0);
  }
  const auto earlier = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    write_text(file, "earlier");
    fs::permissions(file, fs::perms(0640));
  };
  const struct {
    const char* name;
    const char* record;
    std::function<void(const fs::path& work)> prepare;
    std::set<std::string> tree;  // afterwards; "$" stands for the work folder
    std::vector<std::pair<const char*, const char*>> written;  // a file, the plain one it equals
    const char* replaced = nullptr;  // the file of mode 0640 that was there, if any
  } cases[] = {
      {"a link into another folder, onto a file there",
       "link.gif",
       [&](const fs::path& w) {
         earlier(w / "real/t.gif");
         fs::create_symlink("real/t.gif", w / "link.gif");
       },
       {"link.gif -> real/t.gif", "real", "real/t.gif"},
       {{"real/t.gif", "plain.gif"}},
       "real/t.gif"},
      {"an absolute link",
       "link.rgba",
       [&](const fs::path& w) {
         earlier(w / "real/t.rgba");
         fs::create_symlink(w / "real/t.rgba", w / "link.rgba");
       },
       {"link.rgba -> $/real/t.rgba", "real", "real/t.rgba"},
       {{"real/t.rgba", "plain.rgba"}},
       "real/t.rgba"},
      {"a link to a file not there yet, which is created",
       "new.rgba",
       [](const fs::path& w) {
         fs::create_directory(w / "real");
         fs::create_symlink("real/new.rgba", w / "new.rgba");
       },
       {"new.rgba -> real/new.rgba", "real", "real/new.rgba"},
       {{"real/new.rgba", "plain.rgba"}}},
      {"a chain of links, the first in a folder of its own, read from where each one lies",
       "sub/l.gif",
       [&](const fs::path& w) {
         earlier(w / "real/t.gif");
         fs::create_directory(w / "sub");
         fs::create_symlink("../b.gif", w / "sub/l.gif");
         fs::create_symlink("real/t.gif", w / "b.gif");
       },
       {"sub", "sub/l.gif -> ../b.gif", "b.gif -> real/t.gif", "real", "real/t.gif"},
       {{"real/t.gif", "plain.gif"}},
       "real/t.gif"},
      {"one PNG frame's name",
       "f%d.png",
       [&](const fs::path& w) {
         earlier(w / "real/one.png");
         fs::create_symlink("real/one.png", w / "f1.png");
       },
       {"f0.png", "f1.png -> real/one.png", "real", "real/one.png"},
       {{"f0.png", "plain0.png"}, {"real/one.png", "plain1.png"}},
       "real/one.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    c.prepare(scratch.work());
    const Result run = run_fracticon(scratch, {{"--record", c.record, "--frames", "2"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::set<std::string> expected;
    for (std::string path : c.tree) {
      if (const auto at = path.find('$'); at != std::string::npos) {
        path.replace(at, 1, scratch.work().string());
      }
      expected.insert(path);
    }
    EXPECT_EQ(tree(scratch.work()), expected);
    for (const auto& [file, plain] : c.written) {
      SCOPED_TRACE(file);
      EXPECT_TRUE(read_bytes(scratch.work() / file) == read_bytes(scratch_.work() / plain));
    }
    // The file that was there keeps its mode.
    if (c.replaced != nullptr) {
      EXPECT_EQ(fs::status(scratch.work() / c.replaced).permissions(), fs::perms(0640));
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

TEST_F(Recorder, AReaderOfTheStreamThatGoesEndsItQuietlyBySigpipeAsOtherFiltersEnd) {
  // How much the reader takes before it goes, as `head -c` does.
  for (const int taken_bytes : {0, 100, 3 * kIconBytes + 5}) {
    const auto taken = static_cast<std::size_t>(taken_bytes);
    SCOPED_TRACE(taken);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const std::string err_file = (scratch_.base() / "stderr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);  // as a shell starts a filter, whatever this test runner does
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
      ::execl(FRACTICON_BINARY, FRACTICON_BINARY, "--record", "-", "--frames", "1000",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::vector<char> chunk(taken + 1);
    std::size_t got = 0;
    while (got < taken) {
      const ssize_t n = ::read(pipe_fds[0], chunk.data(), taken - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, taken);
    ::close(pipe_fds[0]);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    // Ended by the signal itself, so that a shell sees 141, with no word on stderr.
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGPIPE) << wait_status;
    EXPECT_EQ(read_text(err_file), "");
  }
  // A file that cannot be written still says why, ends with 1 and leaves nothing
  // (InputOutputErrorsAreStatusOneAndLeaveNothing); so does a reader that goes where SIGPIPE was
  // ignored when the program started, as for other filters.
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
  // Root may write to a read-only file, as the shell's > lets it: such a file is tried as nobody.
  const bool root = ::geteuid() == 0;
  const auto endless_by_a_user = [root](const char* path) {
    return Launch{{"--record", path, "--frames", "2000000000"},
                  root ? "timeout -s KILL 20 setpriv --reuid=65534 --regid=65534 --clear-groups"
                       : "timeout -s KILL 20"};
  };
  const auto read_only = [root](const char* name) {
    return [root, name](const Scratch& s) {
      if (root) {
        fs::permissions(s.base(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
      }
      make_read_only(s.work() / name);
    };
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
       endless_by_a_user("r.gif"),
       1,
       {"'r.gif'", "Permission denied"},
       read_only("r.gif"),
       {"r.gif"},
       still_earlier("r.gif")},
      {"a read-only file, raw",
       endless_by_a_user("r.rgba"),
       1,
       {"'r.rgba'", "Permission denied"},
       read_only("r.rgba"),
       {"r.rgba"},
       still_earlier("r.rgba")},
      {"a read-only file, first png",
       endless_by_a_user("r%d.png"),
       1,
       {"'r0.png'", "Permission denied"},
       read_only("r0.png"),
       {"r0.png"},
       still_earlier("r0.png")},
      {"a name one byte too long, gif",
       endless((std::string(252, 'n') + ".gif").c_str()),
       1,
       {"File name too long"}},
      {"a symbolic link that leads back to itself",
       endless("loop.gif"),
       1,
       {"'loop.gif'", "Too many levels of symbolic links"},
       [](const Scratch& s) { fs::create_symlink("loop.gif", s.work() / "loop.gif"); },
       {"loop.gif"}},
  };
  for (const Failure& c : cases) expect_failure(c);
}

TEST(RecorderFailures, AFileOfAnotherUserThatThisOneMayNotWriteIsRefusedBeforeTheFirstFrame) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make files of another user (root) and record as nobody";
  }
  const auto endless_as_nobody = [](const char* path) {
    return Launch{{"--record", path, "--frames", "2000000000"},
                  "timeout -s KILL 20 setpriv --reuid=65534 --regid=65534 --clear-groups"};
  };
  // Root's files, mode 0644, in a folder that anyone may write to.
  const auto roots_files = [](std::vector<std::string> names, std::string link = "") {
    return [names, link](const Scratch& s) {
      fs::permissions(s.base(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
      fs::permissions(s.work(), fs::perms::all);
      for (const std::string& name : names) {
        fs::create_directories((s.work() / name).parent_path());
        write_text(s.work() / name, "earlier");
        fs::permissions(s.work() / name, fs::perms(0644));
      }
      if (!link.empty()) fs::create_symlink(names[0], s.work() / link);
    };
  };
  const auto still_roots = [](const char* name) {
    return [name](const Scratch& s) {
      EXPECT_EQ(read_text(s.work() / name), "earlier");
      struct stat info {};
      ASSERT_EQ(::stat((s.work() / name).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u);
    };
  };
  const Failure cases[] = {
      {"gif",
       endless_as_nobody("x.gif"),
       1,
       {"'x.gif'", "Permission denied"},
       roots_files({"x.gif"}),
       {"x.gif"},
       still_roots("x.gif")},
      {"raw",
       endless_as_nobody("x.rgba"),
       1,
       {"'x.rgba'", "Permission denied"},
       roots_files({"x.rgba"}),
       {"x.rgba"},
       still_roots("x.rgba")},
      {"the first png",
       endless_as_nobody("f%d.png"),
       1,
       {"'f0.png'", "Permission denied"},
       roots_files({"f0.png"}),
       {"f0.png"},
       still_roots("f0.png")},
      {"a later png, at its frame",
       endless_as_nobody("f%d.png"),
       1,
       {"'f3.png'", "Permission denied"},
       roots_files({"f3.png"}),
       {"f3.png"},
       still_roots("f3.png")},
      {"through a link",
       endless_as_nobody("l.gif"),
       1,
       {"'l.gif'", "Permission denied"},
       roots_files({"real/t.gif"}, "l.gif"),
       {"l.gif", "real"},
       still_roots("real/t.gif")},
  };
  for (const Failure& c : cases) expect_failure(c);

  // Root itself may write any file, as the shell's > lets it: a read-only one is replaced, its
  // mode kept.
  Scratch scratch;
  write_text(scratch.work() / "x.gif", "earlier");
  fs::permissions(scratch.work() / "x.gif", fs::perms(0444));
  const Result run = run_fracticon(scratch, {{"--record", "x.gif", "--frames", "2"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(scratch.work() / "x.gif").rfind("GIF89a", 0), 0u);
  EXPECT_EQ(fs::status(scratch.work() / "x.gif").permissions(), fs::perms(0444));
}

// In a child about to run fracticon: a mount namespace of its own in which /proc/self/fd is an
// empty folder, so that an open file cannot be named through it, as in a container without /proc.
// (Hiding all of /proc would also hide it from a sanitizer build's runtime.) Root only.
bool proc_hidden() {
  const std::string fds = "/proc/" + std::to_string(::getpid()) + "/fd";
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", fds.c_str(), "tmpfs", 0, nullptr) == 0;
}

// What each kind of recording writes while under way, and how it shows.
struct Writing {
  const char* path;
  // For PNG frames: the start of their private folder's name, and a frame in that folder that
  // shows a few frames wait there. Other recordings write one file, which may have no name.
  const char* folder;
  const char* inside;
};
constexpr Writing kWriting[] = {
    {"x.gif", "", ""},
    {"f-%04d.png", "f-0000.png.unfinished-", "3"},
    {"x.rgba", "", ""},
};

// The size of the largest regular file that process `pid` has open in `folder`, named or not
// (an unnamed one shows in /proc as "FOLDER/#INODE (deleted)"); -1 when it has none. The folder is
// known by its last two names, which are unique: a process in a mount namespace of its own under a
// chroot shows its files by paths from outside the chroot.
long long largest_open_file(pid_t pid, const fs::path& folder) {
  const fs::path canonical = fs::canonical(folder);
  const std::string within =
      "/" + (canonical.parent_path().filename() / canonical.filename()).string() + "/";
  long long largest = -1;
  try {
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code gone;
      const std::string target = fs::read_symlink(entry.path(), gone).string();
      struct stat info {};
      if (gone || target.find(within) == std::string::npos ||
          ::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        continue;
      }
      largest = std::max<long long>(largest, info.st_size);
    }
  } catch (const fs::filesystem_error&) {
    // The process ended or closed the descriptor while it was read.
  }
  return largest;
}

// Whether the recording `c` of process `pid` has got so far: PNG frames up to c.inside in their
// private folder, any other kind's file open with at least `bytes` bytes in it.
bool writing(const Scratch& scratch, pid_t pid, const Writing& c, long long bytes) {
  if (*c.inside == '\0') return largest_open_file(pid, scratch.work()) >= bytes;
  for (const std::string& name : scratch.entries()) {
    if (name.rfind(c.folder, 0) != 0) continue;
    std::error_code ignored;
    if (fs::exists(scratch.work() / name / c.inside, ignored)) return true;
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
// With `hide_proc` (root only), fracticon runs where /proc/self/fd shows nothing (proc_hidden).
Interrupted interrupt_recording(const Scratch& scratch, const Writing& c, int signal_number,
                                long long bytes = 0, bool hide_proc = false) {
  const std::string err_file = (scratch.base() / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (hide_proc && !proc_hidden()) ::_exit(125);
    if (::chdir(scratch.work().c_str()) != 0) ::_exit(126);
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execl(FRACTICON_BINARY, FRACTICON_BINARY, "--record", c.path, "--frames", "2000000000",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = writing(scratch, pid, c, bytes);
    // Much more often than a frame takes, so the signal comes while the recording is just starting.
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_TRUE(seen) << c.path << " never got to " << bytes << " bytes or frame " << c.inside;
  ::kill(pid, signal_number);
  Interrupted result;
  ::waitpid(pid, &result.wait_status, 0);
  const Bytes bytes_read = read_bytes(err_file);
  result.err.assign(bytes_read.begin(), bytes_read.end());
  return result;
}

TEST(RecorderFailures, InterruptedRecordingLeavesNothing) {
  const int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
  // The signal comes the moment the first temporary file appears, when the program has only just
  // started; a gap in the handling shows up within a few tries, so each case runs 20 times.
  for (std::size_t i = 0; i < std::size(kWriting); ++i) {
    const Writing& c = kWriting[i];
    for (int attempt = 0; attempt < 20; ++attempt) {
      SCOPED_TRACE(std::string(c.path) + ", attempt " + std::to_string(attempt));
      Scratch scratch;
      const Interrupted run = interrupt_recording(scratch, c, quit_signals[i]);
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
        const Interrupted run = interrupt_recording(scratch, c, signal_number);
        ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << run.wait_status << " " << run.err;
        EXPECT_EQ(WTERMSIG(run.wait_status), signal_number);
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(scratch.entries(), std::set<std::string>{});
      }
    }
  }
}

TEST(RecorderFailures, RecordingKilledOutrightLeavesNoFileButThePngFramesFolder) {
  // SIGKILL (and the OOM killer, and a power cut) runs no clean-up at all: a GIF or raw file that
  // has no name until it is complete is the only way to leave nothing.
  {
    Scratch probe;
    const int fd = ::open(probe.work().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      GTEST_SKIP() << "the file system of " << probe.work()
                   << " has no unnamed files (O_TMPFILE: " << std::strerror(errno)
                   << "); a recording killed there leaves its temporary";
    }
    ::close(fd);
  }
  const struct {
    Writing writing;
    long long bytes;   // how far the file has got when the signal comes
    std::string left;  // the start of the one name left, or "" for none
  } cases[] = {
      {kWriting[0], 100'000, ""},
      {kWriting[2], 2'000'000, ""},
      // The frames so far, in a folder whose name says what it is.
      {kWriting[1], 0, "f-0000.png.unfinished-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writing.path);
    Scratch scratch;
    const Interrupted run = interrupt_recording(scratch, c.writing, SIGKILL, c.bytes);
    ASSERT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGKILL)
        << run.wait_status << " " << run.err;
    const std::set<std::string> left = scratch.entries();
    if (c.left.empty()) {
      EXPECT_EQ(left, std::set<std::string>{});
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    const std::string folder = *left.begin();
    EXPECT_EQ(folder.rfind(c.left, 0), 0u) << folder;
    EXPECT_TRUE(fs::is_directory(scratch.work() / folder));
    EXPECT_TRUE(fs::exists(scratch.work() / folder / "0"));
  }
}

TEST(RecorderFailures, WhereNoOpenFileCanBeNamedGifAndRawHaveATemporaryNameOnlyAKillLeaves) {
  // An unnamed file takes its name through /proc/self/fd; where that shows nothing (a container
  // without /proc), or on a file system without unnamed files, the file has a temporary name of
  // its own while it is written.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "hiding /proc/self/fd from fracticon takes a mount namespace of its own, "
                    "which needs root";
  }
  if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespace of its own can be made here (in a chroot whose root is "
                    "no mount point, the root's propagation cannot be changed)";
  }
  const std::string without_proc =
      "unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc/$$/fd && exec \"$0\" "
      "\"$@\"'";
  // The same bytes, over a file that is there and where none is.
  Scratch scratch;
  write_text(scratch.work() / "x.gif", "earlier");
  for (const char* name : {"x.gif", "x.rgba"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> args{"--record", name, "--frames", "6"};
    const Result run = run_fracticon(scratch, {args, without_proc});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes written = read_bytes(scratch.work() / name);
    ASSERT_EQ(run_fracticon(scratch, {args}).status, 0);
    EXPECT_TRUE(read_bytes(scratch.work() / name) == written);
  }
  EXPECT_EQ(scratch.entries(), (std::set<std::string>{"x.gif", "x.rgba"}));

  for (const int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal_number));
    Scratch killed;
    const Interrupted run = interrupt_recording(killed, kWriting[0], signal_number, 100'000, true);
    const std::set<std::string> left = killed.entries();
    if (signal_number == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 1)
          << run.wait_status << " " << run.err;
      EXPECT_EQ(left, std::set<std::string>{});
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left.begin()->rfind("x.gif.unfinished-", 0), 0u) << *left.begin();
    }
  }
}

}  // namespace
}  // namespace fracticon

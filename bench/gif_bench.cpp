// The GIF recording for one frame, on Qt's offscreen platform, of real frames from the composer
// (the scroll text drawn by Qt's fonts): the recorder's whole path as `--record x.gif` runs it (the
// frame laid onto the background, its colours indexed, giflib's encoding, the write to the file),
// the colour indexing and encoding of frames already laid onto the background, and giflib's
// encoding alone of the same frames' indices and colour tables, the floor of the other two.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <QGuiApplication>
#include <QImage>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "bench_clock.h"
#include "platform/app/qt_icon_platform.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/record/gif_writer.h"
#include "platform/record/record_path.h"
#include "platform/record/recorder.h"
#include "renderer/composer.h"
#include "renderer/pixels.h"
#include "renderer/scroller.h"

namespace fracticon::bench {
namespace {

namespace fs = std::filesystem;

// Every 50th frame of `--record x.gif --frames 5000` (ticks 55200, 57700, ..., 50 ms a frame): the
// recording's mix of frames with and without text.
constexpr int kFrames = 100;
constexpr std::int32_t kFirstTick = 55200;
constexpr std::int32_t kTickStep = 50 * 50;

const std::vector<QImage>& composed_frames() {
  static const std::vector<QImage> frames = [] {
    class Collect : public platform::FrameSink {
     public:
      std::vector<QImage> frames;

      void show_frame(const QImage& frame) override { frames.push_back(frame.copy()); }
    };
    Collect collect;
    platform::QtIconPlatform platform;
    platform.add_sink(collect);
    for (int n = 0; n < kFrames; ++n) {
      set_tick(kFirstTick + kTickStep * n);
      MessWithIcon(platform);
    }
    return collect.frames;
  }();
  return frames;
}

// The frames laid onto a black background, as the recorder's default has it.
const std::vector<std::vector<platform::Rgb>>& composited_frames() {
  static const std::vector<std::vector<platform::Rgb>> frames = [] {
    std::vector<std::vector<platform::Rgb>> out;
    for (const QImage& frame : composed_frames()) {
      std::vector<platform::Rgb> pixels(kIconSide * kIconSide);
      for (int i = 0; i < kIconSide * kIconSide; ++i)
        pixels[i] = platform::composite_over(frame.constBits() + 4 * i, 0x000000);
      out.push_back(std::move(pixels));
    }
    return out;
  }();
  return frames;
}

// A recording into a folder of its own, which goes with it.
class ScratchRecording {
 public:
  ScratchRecording() {
    std::string pattern = (fs::temp_directory_path() / "fracticon-gif-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~ScratchRecording() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  bool ok() const { return !folder_.empty(); }
  std::string path() const { return (folder_ / "bench.gif").string(); }

 private:
  fs::path folder_;
};

void BM_GifRecorderFrame(benchmark::State& state) {
  const std::vector<QImage>& frames = composed_frames();
  if (tbp == nullptr) {
    state.SkipWithError("no font could draw the scroll text");
    return;
  }
  ScratchRecording scratch;
  if (!scratch.ok()) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  {
    platform::Recorder recorder(platform::parse_record_target(scratch.path()), 0x000000);
    std::size_t n = 0;
    for (auto _ : state) {
      recorder.show_frame(frames[n]);
      n = n + 1 == frames.size() ? 0 : n + 1;
    }
  }  // unfinished: the recording goes
}
BENCHMARK(BM_GifRecorderFrame);

// GifWriter::add_frame alone: the colour indexing and giflib's encoding into memory.
void BM_GifWriterFrame(benchmark::State& state) {
  const std::vector<std::vector<platform::Rgb>>& frames = composited_frames();
  std::size_t written = 0;
  platform::GifWriter writer(kIconSide, kIconSide, 5,
                             [&](const std::uint8_t*, std::size_t size) { written += size; });
  std::size_t n = 0;
  for (auto _ : state) {
    writer.add_frame(frames[n].data());
    n = n + 1 == frames.size() ? 0 : n + 1;
  }
  benchmark::DoNotOptimize(written);
}
BENCHMARK(BM_GifWriterFrame);

// A frame's indices and colour table, indexed in the order the colours first appear.
struct IndexedFrame {
  std::vector<GifPixelType> indices;
  std::array<GifColorType, 256> colours{};
  int colour_count = 0;  // a power of two, at least two
};

std::vector<IndexedFrame> indexed_frames() {
  std::vector<IndexedFrame> out;
  for (const std::vector<platform::Rgb>& pixels : composited_frames()) {
    IndexedFrame frame;
    std::map<platform::Rgb, int> index_of;
    for (platform::Rgb colour : pixels) {
      const auto [entry, added] = index_of.try_emplace(colour, static_cast<int>(index_of.size()));
      if (added) {
        frame.colours[entry->second] =
            GifColorType{static_cast<GifByteType>(colour >> 16),
                         static_cast<GifByteType>(colour >> 8), static_cast<GifByteType>(colour)};
      }
      frame.indices.push_back(static_cast<GifPixelType>(entry->second));
    }
    frame.colour_count = 1 << GifBitSize(static_cast<int>(index_of.size()));
    out.push_back(std::move(frame));
  }
  return out;
}

int count_bytes(GifFileType* gif, const GifByteType*, int size) {
  *static_cast<std::size_t*>(gif->UserData) += static_cast<std::size_t>(size);
  return size;
}

// giflib's own work for a frame: the frame's control extension, its descriptor with its colour
// table, and its rows, into memory.
void BM_GiflibEncodeOnly(benchmark::State& state) {
  std::vector<IndexedFrame> frames = indexed_frames();
  std::size_t written = 0;
  int error = 0;
  GifFileType* gif = EGifOpen(&written, count_bytes, &error);
  if (gif == nullptr) {
    state.SkipWithError("cannot open a GIF encoder");
    return;
  }
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, kIconSide, kIconSide, 8, 0, nullptr) == GIF_OK;
  GraphicsControlBlock control{};
  control.DelayTime = 5;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  std::array<GifByteType, 4> extension{};
  EGifGCBToExtension(&control, extension.data());
  std::size_t n = 0;
  for (auto _ : state) {
    if (!ok) break;
    IndexedFrame& frame = frames[n];
    const ColorMapObject map{frame.colour_count, GifBitSize(frame.colour_count), false,
                             frame.colours.data()};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension.data()) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, kIconSide, kIconSide, false, &map) == GIF_OK;
    for (int row = 0; ok && row < kIconSide; ++row) {
      ok = EGifPutLine(gif, frame.indices.data() + row * kIconSide, kIconSide) == GIF_OK;
    }
    n = n + 1 == frames.size() ? 0 : n + 1;
  }
  if (!ok) state.SkipWithError("giflib failed");
  EGifCloseFile(gif, nullptr);
  benchmark::DoNotOptimize(written);
}
BENCHMARK(BM_GiflibEncodeOnly);

}  // namespace
}  // namespace fracticon::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

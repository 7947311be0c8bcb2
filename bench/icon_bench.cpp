// The desktop way out for one frame, on Qt's offscreen platform: the straight-alpha conversion of
// the icon, the preview's laying of the frame over its background, and the whole hand-over
// (conversion, QWindow::setIcon, the preview) that follows each composed frame. On X11 the window
// is the program's own, its icon written by X11WindowIcon instead of QWindow::setIcon.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "bench_clock.h"
#include "platform/app/qt_icon_platform.h"
#include "platform/desktop/desktop_icon.h"
#include "platform/desktop/x11_window_icon.h"
#include "platform/pixels/icon_scaling.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/pixels/straight_over.h"
#include "renderer/composer.h"
#include "renderer/julia.h"
#include "renderer/pixels.h"
#include "renderer/scroller.h"

namespace fracticon::bench {
namespace {

// A frame as the composer leaves it, with text in the window.
std::vector<std::uint8_t> composed_frame() {
  std::vector<std::uint8_t> pixels(kIconBytes);
  constexpr std::int32_t kTick = 80000;
  const JuliaArgs args = julia_args(kTick);
  julia_field_reference(args.ci, args.cr, julia_palette(kTick), pixels.data());
  DrawScroller(kTick, pixels.data());
  return pixels;
}

// The icon's straight-alpha words for a composed frame, the whole frame at once.
void BM_StraightIconConversion(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = composed_frame();
  std::vector<std::uint32_t> icon(kIconSide * kIconSide);
  for (auto _ : state) {
    platform::to_straight_argb(frame.data(), icon.data(), kIconSide * kIconSide);
    benchmark::DoNotOptimize(icon.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StraightIconConversion);

constexpr platform::Rgb kPreviewBackground = 0x202124;

// The preview's opaque words for a composed frame laid over its background in its straight form,
// the whole frame at once.
void BM_PreviewOverBackground(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = composed_frame();
  std::vector<std::uint32_t> preview(kIconSide * kIconSide);
  for (auto _ : state) {
    platform::straight_over(frame.data(), kPreviewBackground, preview.data(),
                            kIconSide * kIconSide);
    benchmark::DoNotOptimize(preview.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PreviewOverBackground);

// Both whole-frame conversions on each instruction set they were compiled for, named after it
// (registered before main runs).
void BM_StraightIconConversionOn(benchmark::State& state,
                                 const platform::ConversionTarget& target) {
  platform::on_conversion_target(target, [&] { BM_StraightIconConversion(state); });
}

void BM_PreviewOverBackgroundOn(benchmark::State& state, const platform::ConversionTarget& target) {
  platform::on_conversion_target(target, [&] { BM_PreviewOverBackground(state); });
}

const int registered_targets = [] {
  for (const platform::ConversionTarget& target : platform::conversion_targets()) {
    benchmark::RegisterBenchmark(("BM_StraightIconConversionOn/" + target.name).c_str(),
                                 BM_StraightIconConversionOn, target);
    benchmark::RegisterBenchmark(("BM_PreviewOverBackgroundOn/" + target.name).c_str(),
                                 BM_PreviewOverBackgroundOn, target);
  }
  return 0;
}();

// A tray entry of the frame scaled to `side` (state.range(0)) in premultiplied space, in the
// straight-alpha conversion: what a tray host reads after each frame.
void BM_TrayEntry(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = composed_frame();
  const int side = static_cast<int>(state.range(0));
  std::vector<std::uint32_t> entry(static_cast<std::size_t>(side) * side);
  for (auto _ : state) {
    platform::downscale_to_straight_argb(frame.data(), kIconSide, entry.data(), side);
    benchmark::DoNotOptimize(entry.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TrayEntry)->Arg(22)->Arg(64);

// The same on each instruction set the scaling and the conversion were compiled for.
void BM_TrayEntryOn(benchmark::State& state, const platform::ConversionTarget& target) {
  platform::on_conversion_target(target, [&] { BM_TrayEntry(state); });
}

const int registered_tray_targets = [] {
  for (const platform::ConversionTarget& target : platform::conversion_targets()) {
    benchmark::RegisterBenchmark(("BM_TrayEntryOn/" + target.name).c_str(), BM_TrayEntryOn, target)
        ->Arg(22)
        ->Arg(64);
  }
  return 0;
}();

// The tray's three entries (16, 22 and 64 px) laid out in network byte order, as each frame does
// after scaling.
void BM_TrayNetworkOrder(benchmark::State& state) {
  constexpr int kCount = 16 * 16 + 22 * 22 + 64 * 64;
  std::vector<std::uint32_t> argb(kCount), out(kCount);
  for (int i = 0; i < kCount; ++i) argb[i] = 0x01020304u * static_cast<std::uint32_t>(i);
  for (auto _ : state) {
    platform::to_network_order(argb.data(), out.data(), kCount);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TrayNetworkOrder);

// A composed frame as Wayland's premultiplied B, G, R, A bytes, the icon buffer's form there.
void BM_WaylandBgra(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = composed_frame();
  std::vector<std::uint8_t> bgra(frame.size());
  for (auto _ : state) {
    platform::to_premultiplied_bgra(frame.data(), bgra.data(), kIconSide * kIconSide);
    benchmark::DoNotOptimize(bgra.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WaylandBgra);

// The window icon's pixels for one frame, as the preview fills them before the request: the
// 128 px picture alone (state.range(0) == 0), or beside it the sizes hosts draw (64, 48, 32, 24,
// 16), each downscaled from the frame. No request is sent.
void BM_WindowIconPictures(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = composed_frame();
  static constexpr int kSides[] = {64, 48, 32, 24, 16};
  platform::X11WindowIcon icon(
      nullptr, 0, 0, state.range(0) != 0 ? std::span<const int>(kSides) : std::span<const int>());
  for (auto _ : state) {
    platform::to_straight_argb(frame.data(), icon.pixels(), kIconSide * kIconSide);
    icon.fill_smaller(frame.data());
    benchmark::DoNotOptimize(icon.pixels());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WindowIconPictures)->Arg(0)->Arg(1);

// The whole composer with the real scroll text drawn by Qt's fonts, at ticks from 80000 3 ms apart:
// one turn of the Julia constant, with text in all 126 scroller columns throughout (text columns
// 619 to 870).
void BM_MessWithIconText(benchmark::State& state) {
  class Discard : public platform::FrameSink {
   public:
    void show_frame(const QImage& frame) override { benchmark::DoNotOptimize(frame.constBits()); }
  };
  const std::vector<std::uint8_t> all_ink = tbbir;
  textbuf.reset();
  tbbir.clear();
  tbp = nullptr;
  Discard discard;
  platform::QtIconPlatform platform;
  platform.add_sink(discard);
  constexpr std::int32_t kFirstTick = 80000;
  constexpr int kFrames = 1024;
  set_tick(kFirstTick);
  MessWithIcon(platform);  // the one-time text set-up stays out of the timing
  if (tbp == nullptr) {
    state.SkipWithError("no font could draw the scroll text");
  } else {
    int frame = 0;
    for (auto _ : state) {
      set_tick(kFirstTick + 3 * frame);
      MessWithIcon(platform);
      frame = frame + 1 == kFrames ? 0 : frame + 1;
    }
  }
  textbuf.reset();
  tbbir = all_ink;
  tbp = tbbir.data();
}
BENCHMARK(BM_MessWithIconText);

// What the recorder adds to the composer for a raw frame at least: one write of 65,536 bytes, here
// to /dev/null as scripts/bench records.
void BM_WriteFrame(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const std::vector<std::uint8_t> frame = composed_frame();
  for (auto _ : state) {
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      state.SkipWithError("short write");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_WriteFrame);

void BM_DesktopHandOver(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = composed_frame();
  platform::DesktopIcon desktop;
  platform::QtIconPlatform frames;
  frames.add_sink(desktop);
  for (auto _ : state) {
    std::memcpy(frames.new_icon_frame(), frame.data(), frame.size());
    frames.install_icon_frame();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_DesktopHandOver);

}  // namespace
}  // namespace fracticon::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // The text bitmap for composed frames: all ink, so every scroller pixel is drawn.
  tbbir.assign(fracticon::kTextBytes, 0);
  for (int offset = 0; offset < fracticon::kTextBytes; offset += 4) tbbir[offset + 3] = 0xFF;
  tbp = tbbir.data();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

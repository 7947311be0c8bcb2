// The scroller layer and the whole frame composer, with a synthetic all-ink text bitmap so every
// text row of every column in the window is drawn.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_clock.h"
#include "renderer/composer.h"
#include "renderer/icon_platform.h"
#include "renderer/pixels.h"
#include "renderer/scroller.h"

namespace fracticon::bench {
namespace {

// Ticks from 70000 (scroll position 2333: text column 285 onwards in the window) 17 ms apart, all
// with text in all 126 scroller columns; they cover more than five turns of the Julia constant.
constexpr std::int32_t kFirstTick = 70000;
constexpr std::int32_t kFrameMs = 17;
constexpr int kFrames = 1024;

std::vector<std::uint8_t> all_ink_bitmap() {
  std::vector<std::uint8_t> bitmap(kTextBytes);
  for (int offset = 0; offset < kTextBytes; offset += 4) store_pixel(&bitmap[offset], 0x000000FF);
  return bitmap;
}

void BM_DrawScroller(benchmark::State& state) {
  tbbir = all_ink_bitmap();
  tbp = tbbir.data();
  std::vector<std::uint8_t> pixels(kIconBytes);
  int frame = 0;
  for (auto _ : state) {
    DrawScroller(kFirstTick + kFrameMs * frame, pixels.data());
    frame = frame + 1 == kFrames ? 0 : frame + 1;
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawScroller);

// A platform that keeps one frame in memory and draws the text as all ink.
class InMemoryPlatform : public IconPlatform {
 public:
  class AllInk : public TextImage {
   public:
    void draw_text(std::string_view, const FontRequest&, int, int) override {}
    std::vector<std::uint8_t> capture(int, int, int, int) const override {
      return all_ink_bitmap();
    }
  };

  std::uint8_t* new_icon_frame() override { return frame_.data(); }
  void install_icon_frame() override {
    benchmark::DoNotOptimize(frame_.data());
    benchmark::ClobberMemory();
  }
  std::unique_ptr<TextImage> new_text_image(int, int) override {
    return std::make_unique<AllInk>();
  }
  void warn(std::string_view) override {}

 private:
  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kIconBytes);
};

void BM_MessWithIcon(benchmark::State& state) {
  textbuf.reset();
  tbbir.clear();
  tbp = nullptr;
  InMemoryPlatform platform;
  set_tick(kFirstTick);
  MessWithIcon(platform);  // the one-time text set-up stays out of the timing
  if (tbp == nullptr) {
    state.SkipWithError("the text set-up failed");
    return;
  }
  int frame = 0;
  for (auto _ : state) {
    set_tick(kFirstTick + kFrameMs * frame);
    MessWithIcon(platform);
    frame = frame + 1 == kFrames ? 0 : frame + 1;
  }
}
BENCHMARK(BM_MessWithIcon);

}  // namespace
}  // namespace fracticon::bench

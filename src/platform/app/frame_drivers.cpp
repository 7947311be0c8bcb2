#include "platform/app/frame_drivers.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "platform/messages/user_messages.h"
#include "platform/record/progress_line.h"
#include "platform/record/recorder.h"

namespace fracticon::platform {
namespace {

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void report(const std::exception& error) { say(error.what()); }

class LiveFrameDriver : public FrameDriver {
 public:
  TimeSource time_source() override { return monotonic_ns; }

  void start(std::chrono::nanoseconds interval, std::function<void()> frame) override {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(std::chrono::round<std::chrono::milliseconds>(interval));
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [frame = std::move(frame)] {
      try {
        frame();
      } catch (const std::exception& error) {
        report(error);
        QCoreApplication::exit(1);
      }
    });
    timer_.start();
  }

  void quit() override { QCoreApplication::exit(0); }

 private:
  QTimer timer_;
};

class RecordingFrameDriver : public FrameDriver {
 public:
  RecordingFrameDriver(Recorder& recorder, int frames, bool quiet_when_reader_goes)
      : recorder_(recorder),
        total_(frames),
        quiet_when_reader_goes_(quiet_when_reader_goes),
        progress_(frames) {}

  TimeSource time_source() override {
    return [this] { return now_ns_; };
  }

  void start(std::chrono::nanoseconds interval, std::function<void()> frame) override {
    step_ns_ = interval.count();
    frame_ = std::move(frame);
    timer_.setInterval(0);  // every time the event loop comes round
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { record_one(); });
    timer_.start();
  }

  void quit() override {
    if (over_) return;  // the event loop is ending already
    end(false);
    say(kRecordingInterrupted);
    QCoreApplication::exit(1);
  }

  bool reader_gone() const override { return reader_gone_; }

 private:
  void record_one() {
    if (over_) return;
    try {
      frame_();
      now_ns_ += step_ns_;
      progress_.update(++done_);
      if (done_ < total_) return;
      recorder_.finish();
      end(true);
      QCoreApplication::exit(0);
    } catch (const Recorder::ReaderGone& error) {
      end(false);
      reader_gone_ = quiet_when_reader_goes_;
      if (!reader_gone_) report(error);
      QCoreApplication::exit(1);
    } catch (const std::exception& error) {
      end(false);
      report(error);
      QCoreApplication::exit(1);
    }
  }

  void end(bool completed) {
    over_ = true;
    timer_.stop();
    progress_.end(completed);
  }

  Recorder& recorder_;
  const int total_;
  const bool quiet_when_reader_goes_;
  ProgressLine progress_;
  QTimer timer_;
  std::function<void()> frame_;
  std::int64_t now_ns_ = 0;  // the virtual clock: stands still while a frame is made
  std::int64_t step_ns_ = 0;
  int done_ = 0;
  bool over_ = false;         // the last frame is in, a frame failed, or a signal came
  bool reader_gone_ = false;  // the reader of standard output went away, which ends it quietly
};

}  // namespace

const char kRecordingInterrupted[] = "recording interrupted; nothing written";

std::unique_ptr<FrameDriver> live_frame_driver() { return std::make_unique<LiveFrameDriver>(); }

std::unique_ptr<FrameDriver> recording_frame_driver(Recorder& recorder, int frames,
                                                    bool quiet_when_reader_goes) {
  return std::make_unique<RecordingFrameDriver>(recorder, frames, quiet_when_reader_goes);
}

}  // namespace fracticon::platform

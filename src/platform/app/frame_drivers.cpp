#include "platform/app/frame_drivers.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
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

// Frames at exactly the interval, as the kernel counts it (a periodic timerfd): a Qt timer's
// interval is whole milliseconds, which makes 60 a second 58.8. One wake-up a frame all the same.
// A frame that comes late does not come twice: the animation clock reads the time. Should the
// timer not be made (no descriptor left), Qt's precise timer stands in, to the millisecond.
class LiveFrameDriver : public FrameDriver {
 public:
  ~LiveFrameDriver() override {
    notifier_.reset();
    if (timer_fd_ >= 0) ::close(timer_fd_);
  }

  TimeSource time_source() override { return monotonic_ns; }

  void start(std::chrono::nanoseconds interval, std::function<void()> frame) override {
    frame_ = std::move(frame);
    if (start_kernel_timer(interval)) return;
    qt_timer_.setTimerType(Qt::PreciseTimer);
    qt_timer_.setInterval(std::max(std::chrono::milliseconds(1),
                                   std::chrono::round<std::chrono::milliseconds>(interval)));
    QObject::connect(&qt_timer_, &QTimer::timeout, &qt_timer_, [this] { run_frame(); });
    qt_timer_.start();
  }

  void quit() override { QCoreApplication::exit(0); }

 private:
  bool start_kernel_timer(std::chrono::nanoseconds interval) {
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    itimerspec period{};
    period.it_interval.tv_sec = static_cast<time_t>(seconds.count());
    period.it_interval.tv_nsec = static_cast<long>((interval - seconds).count());
    period.it_value = period.it_interval;
    if (::timerfd_settime(timer_fd_, 0, &period, nullptr) != 0) {
      ::close(timer_fd_);
      timer_fd_ = -1;
      return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(timer_fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      std::uint64_t expirations = 0;  // read so that the timer stops being readable
      if (::read(timer_fd_, &expirations, sizeof expirations) != sizeof expirations) return;
      run_frame();
    });
    return true;
  }

  void run_frame() {
    try {
      frame_();
    } catch (const std::exception& error) {
      report(error);
      QCoreApplication::exit(1);
    }
  }

  std::function<void()> frame_;
  int timer_fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer qt_timer_;
};

class RecordingFrameDriver : public FrameDriver {
 public:
  RecordingFrameDriver(Recorder& recorder, int frames, bool quiet_when_reader_goes)
      : recorder_(recorder),
        total_(frames),
        quiet_when_reader_goes_(quiet_when_reader_goes),
        progress_(frames) {}

  TimeSource time_source() override {
    // The returned function reads this driver's own field, so the driver has to outlive any clock
    // that uses it.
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

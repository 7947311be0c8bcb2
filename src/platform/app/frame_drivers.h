// What makes frames happen: the firings of the frame timer and the time the animation clock reads.
// A live view has a real timer and the real clock; a recording has frames back to back on a
// virtual clock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "renderer/tick_clock.h"

namespace fracticon::platform {

class Recorder;

class FrameDriver {
 public:
  virtual ~FrameDriver() = default;

  // The time the animation clock reads.
  virtual TimeSource time_source() = 0;

  // From now on calls `frame` once per interval, on the event loop, until the program ends.
  virtual void start(std::chrono::nanoseconds interval, std::function<void()> frame) = 0;

  // A quit signal came: ends the event loop with the right status.
  virtual void quit() = 0;

  // Whether the event loop ended because the reader of a recording on standard output went away,
  // when that ends the run quietly (see recording_frame_driver).
  virtual bool reader_gone() const { return false; }
};

// A precise Qt timer and the monotonic clock. A frame that fails ends the program with its message
// and status 1.
std::unique_ptr<FrameDriver> live_frame_driver();

// Frames as fast as the event loop comes round (so a signal gets in between two frames), the
// virtual clock moving on by the interval after each; after the last of `frames` the recording is
// completed and the event loop ends with status 0. A quit signal or a failed frame ends it with
// status 1, and the recorder, destroyed unfinished, removes what it wrote. When the reader of
// standard output goes away, so does the run, with status 1: quietly where `quiet_when_reader_goes`
// (reader_gone() then says so), else with the failure's message.
std::unique_ptr<FrameDriver> recording_frame_driver(Recorder& recorder, int frames,
                                                    bool quiet_when_reader_goes);

// What a recording that a quit signal ends says.
extern const char kRecordingInterrupted[];

}  // namespace fracticon::platform

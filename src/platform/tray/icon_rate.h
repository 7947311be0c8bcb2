// Which frames a tray that takes fewer changes a second than there are frames is told of: counted
// in frames, not measured in time, so that 4 a second at 20 frames a second is every fifth frame.
// (Measured in time, frames that come a millisecond early or late made 4 a second 3.3 to 3.6.)
#pragma once

namespace fracticon::platform {

class IconRate {
 public:
  // A frame came: whether the tray is told of it, at `rate` changes a second out of
  // `frames_per_second` (a rate of 0, or at least the frame rate: every frame). The first frame
  // after a start or a restart() is told; then `rate` of every `frames_per_second`, evenly spread.
  bool announce(int rate, int frames_per_second) {
    if (rate <= 0 || rate >= frames_per_second || !started_) {
      started_ = true;
      credit_ = 0;
      return true;
    }
    credit_ += rate;
    if (credit_ < frames_per_second) return false;
    credit_ -= frames_per_second;
    return true;
  }

  // The next frame asked about is told (after a pause, the icon moves on at once).
  void restart() { started_ = false; }

 private:
  bool started_ = false;
  int credit_ = 0;  // rate * frames since the last one told, less what was told
};

}  // namespace fracticon::platform

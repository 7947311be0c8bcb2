// The recording way out: every frame goes to a file (or standard output) instead of the screen.
#pragma once

#include <memory>
#include <stdexcept>

#include "platform/pixels/pixel_conversion.h"
#include "platform/record/record_path.h"
#include "platform/sink/frame_sink.h"

namespace fracticon::platform {

class Recorder : public FrameSink {
 public:
  // GIF frames are laid onto `background`, the animation having no transparency. Opens the output
  // at once, so that a folder that is missing or not writable, or a name that must not be replaced
  // (a folder, a FIFO, a device, a socket, a file this process may not write to), fails before the
  // first frame; a PNG frame's name is checked again at its frame and all of them before the first
  // takes its name. A symbolic link is written through to where it leads, as the shell's > does.
  // Until finish(), a GIF or raw file has no name (see atomic_file.h) and PNG frames wait in a
  // folder of their own (staging_folder.h), which goes also when a signal ends the process.
  // Failures throw std::runtime_error with a one-line message naming the file (escaped, see
  // quoted_name.h), here and in every call below.
  Recorder(const RecordTarget& target, Rgb background);
  // Unless finish() succeeded, removes everything this recording wrote.
  ~Recorder() override;

  // Writes the frame to the output (its bytes, or laid onto the background for a GIF).
  void show_frame(const QImage& frame) override;

  // Completes the output: only now do the files appear under their names.
  void finish();

  class Sink;

  // What a frame throws when the reader of a recording on standard output went away (EPIPE): the
  // end of the stream, which a filter ends with quietly, rather than a failure. what() is the
  // failure's message all the same, for a run that must report it.
  class ReaderGone : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

 private:
  std::unique_ptr<Sink> sink_;
};

}  // namespace fracticon::platform

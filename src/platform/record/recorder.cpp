#include "platform/record/recorder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/messages/quoted_name.h"
#include "platform/pixels/straight_over.h"
#include "platform/process/write_all.h"
#include "platform/record/atomic_file.h"
#include "platform/record/gif_writer.h"
#include "platform/record/png_encoder.h"
#include "platform/record/staging_folder.h"
#include "renderer/pixels.h"

namespace fracticon::platform {

class Recorder::Sink {
 public:
  virtual ~Sink() = default;
  virtual void add(const QImage& frame) = 0;
  virtual void finish() = 0;
};

namespace {

// GIF frame delays are in hundredths of a second: 5 for the animation's 20 frames a second.
constexpr int kGifDelay = 5;

// Raw frames are the renderer's bytes as they are: premultiplied R, G, B, A, row 0 first.
const void* raw_bytes(const QImage& frame) { return frame.constBits(); }

class RawToStandardOutput : public Recorder::Sink {
 public:
  void add(const QImage& frame) override {
    if (!write_all(STDOUT_FILENO, raw_bytes(frame), kIconBytes)) {
      const int error = errno;
      std::string message = std::string("cannot write to standard output: ") + std::strerror(error);
      if (error == EPIPE) throw Recorder::ReaderGone(message);
      throw std::runtime_error(message);
    }
  }
  void finish() override {}
};

class RawToFile : public Recorder::Sink {
 public:
  explicit RawToFile(const std::string& path) : file_(path) {}
  void add(const QImage& frame) override { file_.write(raw_bytes(frame), kIconBytes); }
  void finish() override { file_.commit(); }

 private:
  AtomicFile file_;
};

class GifFile : public Recorder::Sink {
 public:
  GifFile(const std::string& path, Rgb background)
      : file_(path),
        background_(background),
        gif_(kIconSide, kIconSide, kGifDelay, [this](const std::uint8_t* bytes, std::size_t size) {
          encoded_.insert(encoded_.end(), bytes, bytes + size);
        }) {
    write_encoded();
  }

  void add(const QImage& frame) override {
    // The writer asks for the colour of each different pixel of the frame, about ten, once: only
    // those are laid onto the background, in their straight form (what the PNG frames hold).
    gif_.add_frame(frame.constBits(), [background = background_](const std::uint8_t* rgba) {
      return straight_over(rgba, background);
    });
    write_encoded();
  }

  void finish() override {
    gif_.finish();
    write_encoded();
    file_.commit();
  }

 private:
  // giflib hands its bytes over a few at a time, dozens of pieces a frame: they go to the file in
  // one write a frame.
  void write_encoded() {
    file_.write(encoded_.data(), encoded_.size());
    encoded_.clear();
  }

  AtomicFile file_;
  Rgb background_;
  std::vector<std::uint8_t> encoded_;  // declared before the writer, which writes into it
  GifWriter gif_;
};

class PngFrames : public Recorder::Sink {
 public:
  explicit PngFrames(const RecordTarget& target)
      : target_(target),
        staging_(
            [this](std::size_t number) { return target_.frame_path(static_cast<int>(number)); }),
        straight_(static_cast<std::size_t>(kIconSide) * kIconSide),
        encoder_(kIconSide) {}

  void add(const QImage& frame) override {
    for (int row = 0; row < kIconSide; ++row) {
      to_straight_argb(frame.constScanLine(row), straight_.data() + row * kIconSide, kIconSide);
    }
    const std::vector<std::uint8_t>* png = nullptr;
    try {
      png = &encoder_.encode(straight_.data());
    } catch (const std::exception& error) {
      throw std::runtime_error("cannot encode " +
                               quoted_name(target_.frame_path(static_cast<int>(staging_.count()))) +
                               ": " + error.what());
    }
    staging_.add(png->data(), png->size());
  }

  // The frames take their names only once all of them are written, so a recording that fails
  // leaves the folder as it was, files of an earlier recording under the same names included.
  void finish() override { staging_.commit(); }

 private:
  RecordTarget target_;
  StagingFolder staging_;                // the frames written so far, under temporary names
  std::vector<std::uint32_t> straight_;  // straight-alpha ARGB, as the desktop icon gets it
  PngEncoder encoder_;
};

std::unique_ptr<Recorder::Sink> open_sink(const RecordTarget& target, Rgb background) {
  switch (target.kind) {
    case RecordTarget::Kind::kRawStdout:
      return std::make_unique<RawToStandardOutput>();
    case RecordTarget::Kind::kRawFile:
      return std::make_unique<RawToFile>(target.path);
    case RecordTarget::Kind::kGif:
      return std::make_unique<GifFile>(target.path, background);
    case RecordTarget::Kind::kPngFrames:
      return std::make_unique<PngFrames>(target);
  }
  throw std::logic_error("unknown kind of recording");
}

}  // namespace

Recorder::Recorder(const RecordTarget& target, Rgb background)
    : sink_(open_sink(target, background)) {}

Recorder::~Recorder() = default;

void Recorder::finish() { sink_->finish(); }

void Recorder::show_frame(const QImage& frame) { sink_->add(frame); }

}  // namespace fracticon::platform

#include "platform/record/gif_writer.h"

#include <gif_lib.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fracticon::platform {
namespace {

[[noreturn]] void throw_gif_error(int code) {
  const char* reason = GifErrorString(code);
  throw std::runtime_error(std::string("GIF encoder failed: ") +
                           (reason != nullptr ? reason : "unknown error"));
}

}  // namespace

GifWriter::GifWriter(int width, int height, int delay_centiseconds, Output output)
    : width_(width),
      height_(height),
      delay_(delay_centiseconds),
      output_(std::move(output)),
      indices_(static_cast<std::size_t>(width) * height) {
  int error = 0;
  gif_ = EGifOpen(this, &GifWriter::write_bytes, &error);
  if (gif_ == nullptr) throw_gif_error(error);
  EGifSetGifVersion(gif_, true);  // GIF89a: needed for delays and the loop extension
  try {
    check(EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr));
    // The application extension browsers and players read as "loop forever" (count 0).
    static constexpr char kNetscape[] = "NETSCAPE2.0";
    static constexpr std::uint8_t kLoopForever[] = {1, 0, 0};
    check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
    check(EGifPutExtensionBlock(gif_, 11, kNetscape));
    check(EGifPutExtensionBlock(gif_, sizeof kLoopForever, kLoopForever));
    check(EGifPutExtensionTrailer(gif_));
  } catch (...) {
    EGifCloseFile(gif_, nullptr);
    throw;
  }
}

GifWriter::~GifWriter() {
  // Unfinished: whatever giflib writes while closing goes to an output that is being dropped.
  if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
}

int GifWriter::write_bytes(GifFileType* gif, const std::uint8_t* bytes, int size) {
  auto* self = static_cast<GifWriter*>(gif->UserData);
  if (self->output_error_) return 0;
  try {
    self->output_(bytes, static_cast<std::size_t>(size));
    return size;
  } catch (...) {
    // giflib is C: the exception waits here and is thrown again once giflib has returned.
    self->output_error_ = std::current_exception();
    return 0;
  }
}

void GifWriter::check(int result) {
  if (result == GIF_OK) return;
  if (output_error_) std::rethrow_exception(output_error_);
  throw_gif_error(gif_->Error);
}

std::uint8_t GifWriter::entry_of(Rgb colour) {
  int entry = 0;
  while (entry < used_ && colours_[entry] != colour) ++entry;
  if (entry == used_) {
    if (used_ == 256) {
      throw std::runtime_error("a frame has more than 256 colours, more than a GIF frame holds");
    }
    colours_[used_++] = colour;
  }
  return static_cast<std::uint8_t>(entry);
}

void GifWriter::add_frame(const Rgb* pixels) {
  add_frame(reinterpret_cast<const std::uint8_t*>(pixels), [](const std::uint8_t* pixel) {
    Rgb colour;
    std::memcpy(&colour, pixel, sizeof colour);
    return colour;
  });
}

void GifWriter::encode_frame() {
  // A colour table has a power of two entries, at least two; the entries past the frame's colours
  // stay black and unused. giflib copies the table it is handed.
  std::array<GifColorType, 256> table{};
  for (int i = 0; i < used_; ++i) {
    table[i] = GifColorType{static_cast<GifByteType>(colours_[i] >> 16),
                            static_cast<GifByteType>(colours_[i] >> 8),
                            static_cast<GifByteType>(colours_[i])};
  }
  const int bits = GifBitSize(used_);
  ColorMapObject map{1 << bits, bits, false, table.data()};

  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;  // every frame covers the whole image
  control.UserInputFlag = false;
  control.DelayTime = delay_;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  std::array<GifByteType, 4> extension{};
  EGifGCBToExtension(&control, extension.data());
  check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension.size()),
                         extension.data()));
  check(EGifPutImageDesc(gif_, 0, 0, width_, height_, false, &map));
  for (int row = 0; row < height_; ++row) {
    check(EGifPutLine(gif_, indices_.data() + static_cast<std::size_t>(row) * width_, width_));
  }
}

void GifWriter::finish() {
  int error = 0;
  GifFileType* gif = gif_;
  gif_ = nullptr;
  const int result = EGifCloseFile(gif, &error);
  // The trailer's write can fail without giflib saying so.
  if (output_error_) std::rethrow_exception(output_error_);
  if (result != GIF_OK) throw_gif_error(error);
}

}  // namespace fracticon::platform

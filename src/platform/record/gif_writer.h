// An animated GIF that loops forever, each frame with its own exact colour table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "platform/pixels/pixel_conversion.h"

struct GifFileType;

namespace fracticon::platform {

class GifWriter {
 public:
  // Receives the encoded bytes in order; may throw, and the exception then leaves the call on the
  // writer that produced the bytes.
  using Output = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

  // Writes the header and the endless-loop extension. Errors throw std::runtime_error.
  GifWriter(int width, int height, int delay_centiseconds, Output output);
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Adds a frame of width x height opaque pixels, row 0 first. Its colours go into the frame's own
  // table exactly as they are, in the order they first appear, so a frame may hold at most 256
  // different colours; a frame with more throws std::runtime_error before any of it is written.
  void add_frame(const Rgb* pixels);

  // Writes the trailer. Nothing may be added afterwards.
  void finish();

 private:
  static int write_bytes(GifFileType* gif, const std::uint8_t* bytes, int size);
  void check(int result);
  // Fills indices_ and colours_ for the frame; returns how many colours it has.
  int index_colours(const Rgb* pixels);

  int width_;
  int height_;
  int delay_;
  Output output_;
  std::exception_ptr output_error_;
  GifFileType* gif_ = nullptr;
  // The frame being added, kept from frame to frame so that a frame allocates nothing of its own:
  // each pixel's entry in the frame's colour table, and the table's colours as given.
  std::vector<std::uint8_t> indices_;
  std::array<Rgb, 256> colours_{};
};

}  // namespace fracticon::platform

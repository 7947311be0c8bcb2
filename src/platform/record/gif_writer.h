// An animated GIF that loops forever, each frame with its own exact colour table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // The same for a frame of 4-byte pixels of any form, each made an opaque colour by
  // `colour_of(const std::uint8_t* pixel)`. Equal pixels make equal colours, so colour_of is called
  // about once for each different pixel of the frame, not for every pixel.
  template <typename ColourOf>
  void add_frame(const std::uint8_t* pixels, ColourOf colour_of);

  // Writes the trailer. Nothing may be added afterwards.
  void finish();

 private:
  static int write_bytes(GifFileType* gif, const std::uint8_t* bytes, int size);
  void check(int result);
  // The colour's entry in the frame's table, added at its end if the colour is new.
  std::uint8_t entry_of(Rgb colour);
  // Writes the frame of indices_ and the first used_ colours_.
  void encode_frame();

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
  int used_ = 0;
};

template <typename ColourOf>
void GifWriter::add_frame(const std::uint8_t* pixels, ColourOf colour_of) {
  // The table holds the colours in the order they first appear. A frame has few colours, about
  // ten, so a colour is looked for in the table one entry after another (entry_of); in front of
  // that, a small table remembers for each of 256 slots, picked by Fibonacci hashing, the last
  // pixel that fell there and its entry, so nearly every pixel costs one comparison. (Checking
  // the pixel before first is slower: that branch goes the wrong way at every edge between two
  // colours, a thousand times a frame.) Every slot starts with the first pixel, whose entry is the
  // first.
  used_ = 0;
  const std::size_t count = indices_.size();
  if (count > 0) {
    std::uint32_t first;
    std::memcpy(&first, pixels, sizeof first);
    std::array<std::uint32_t, 256> seen;
    std::array<std::uint8_t, 256> entry_of_seen;
    seen.fill(first);
    entry_of_seen.fill(entry_of(colour_of(pixels)));
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* pixel = pixels + 4 * i;
      std::uint32_t word;
      std::memcpy(&word, pixel, sizeof word);
      const std::size_t slot = (word * 0x9E3779B1u) >> 24;
      if (seen[slot] != word) {
        seen[slot] = word;
        entry_of_seen[slot] = entry_of(colour_of(pixel));
      }
      indices_[i] = entry_of_seen[slot];
    }
  }
  encode_frame();
}

}  // namespace fracticon::platform

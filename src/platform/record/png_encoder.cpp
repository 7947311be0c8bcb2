#include "platform/record/png_encoder.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <stdexcept>
#include <string>

namespace fracticon::platform {
namespace {

constexpr int kZlibLevel = 6;

void append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void flush(png_structp) {}

void ignore_warning(png_structp, png_const_charp) {}

// Owns libpng's write state for one file.
struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  WriteState() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
    if (png == nullptr) throw std::runtime_error("libpng: out of memory");
    info = png_create_info_struct(png);
    if (info == nullptr) {
      png_destroy_write_struct(&png, nullptr);
      throw std::runtime_error("libpng: out of memory");
    }
  }
  ~WriteState() { png_destroy_write_struct(&png, &info); }
  WriteState(const WriteState&) = delete;
  WriteState& operator=(const WriteState&) = delete;
};

}  // namespace

const std::vector<std::uint8_t>& PngEncoder::encode(const std::uint32_t* argb) {
  png_.clear();
  WriteState state;
  png_structp png = state.png;
  // libpng reports an error (it ran out of memory) by a long jump back here, over its own C frames
  // only; nothing made from here on needs destroying.
  if (setjmp(png_jmpbuf(png)) != 0) throw std::runtime_error("libpng could not encode a frame");
  png_set_write_fn(png, &png_, append, flush);
  png_set_IHDR(png, state.info, static_cast<png_uint_32>(side_), static_cast<png_uint_32>(side_), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, kZlibLevel);
  png_write_info(png, state.info);
  // The words as bytes: B, G, R, A on a little-endian machine, A, R, G, B on a big-endian one.
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(png);
  } else {
    png_set_swap_alpha(png);
  }
  for (int row = 0; row < side_; ++row) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(argb + row * side_));
  }
  png_write_end(png, nullptr);
  return png_;
}

}  // namespace fracticon::platform

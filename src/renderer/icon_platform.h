// What the renderer needs from the platform: fresh icon frames, installing a finished frame as the
// application's icon, and an image to draw the scroll text into once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace fracticon {

// A font asked for by family, weight and size in pixels.
struct FontRequest {
  std::string_view family;
  bool bold;
  int pixel_size;
};

// An image with its origin at the lower-left corner and y upwards, into which the platform's font
// machinery draws; transparent until drawn into.
class TextImage {
 public:
  virtual ~TextImage() = default;

  // Draws `text` in black with the lower-left corner of its line at (x, y).
  virtual void draw_text(std::string_view text, const FontRequest& font, int x, int y) = 0;

  // The pixels of the rectangle whose lower-left corner is (x, y), as pixel words in memory order
  // (bytes R, G, B, A), top row first, 4 * width bytes per row.
  virtual std::vector<std::uint8_t> capture(int x, int y, int width, int height) const = 0;
};

class IconPlatform {
 public:
  virtual ~IconPlatform() = default;

  // A frame to draw, 128 x 128; returns its icon pixel buffer, valid until install_icon_frame().
  // Its contents are undefined (a platform may hand out a buffer of an earlier frame again): the
  // composer writes every pixel.
  virtual std::uint8_t* new_icon_frame() = 0;

  // Installs the frame last returned by new_icon_frame() as the application's icon; the buffer is
  // the platform's again.
  virtual void install_icon_frame() = 0;

  // A new transparent image of the given size for drawing text into.
  virtual std::unique_ptr<TextImage> new_text_image(int width, int height) = 0;

  // Tells the user of something that did not work but does not stop the program.
  virtual void warn(std::string_view message) = 0;
};

}  // namespace fracticon

// The renderer's side of the platform in Qt: frames in Qt images, handed to the sinks in use; text
// through Qt's fonts; warnings as the program's one-line messages.
#pragma once

#include <QImage>
#include <array>
#include <vector>

#include "platform/sink/frame_sink.h"
#include "renderer/icon_platform.h"

namespace fracticon::platform {

class QtIconPlatform : public IconPlatform {
 public:
  // Each installed frame goes to every sink, in the order they were added. A sink must outlive
  // this.
  void add_sink(FrameSink& sink);

  // A frame the renderer can write: one of a few images kept from frame to frame, the first that no
  // sink still holds, so that no frame allocates or copies (a sink keeps the last frame it was
  // handed as a shared image, and writing into that one would copy it first).
  std::uint8_t* new_icon_frame() override;
  void install_icon_frame() override;
  std::unique_ptr<TextImage> new_text_image(int width, int height) override;
  void warn(std::string_view message) override;

  // Hands every sink the picture that comes before the first frame: the Julia layer of the clock's
  // first tick (no text shows then), made without reading the clock, so that the clock still
  // starts at the first frame. A window thus has its icon before it is first shown.
  void show_first_picture();

 private:
  void show_frame(const QImage& frame);

  std::vector<FrameSink*> sinks_;
  // Sinks hold the last frame, and now and then one more: three images are enough for the next
  // frame to find one free. When none is, the oldest is left to its holders and replaced.
  std::array<QImage, 3> frames_;
  std::size_t current_ = 0;  // the frame being drawn or last installed
};

}  // namespace fracticon::platform

// A text image drawn with Qt's font machinery (fontconfig underneath).
#pragma once

#include <QImage>

#include "renderer/icon_platform.h"

namespace fracticon::platform {

class QtTextImage : public TextImage {
 public:
  QtTextImage(int width, int height);

  void draw_text(std::string_view text, const FontRequest& font, int x, int y) override;
  std::vector<std::uint8_t> capture(int x, int y, int width, int height) const override;

 private:
  QImage image_;  // premultiplied R, G, B, A bytes, y downwards
};

}  // namespace fracticon::platform

// The preview window as the rest of the program sees it, on whichever window system shows it: the
// frame enlarged, laid over a dark background the way a dock shows it, and the frame as the
// window's icon, which taskbars, docks and title bars show.
#pragma once

#include <QImage>
#include <functional>

#include "platform/pixels/pixel_conversion.h"

namespace fracticon::platform {

class Preview {
 public:
  static constexpr Rgb kBackground = 0x202124;

  Preview() = default;
  virtual ~Preview() = default;
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // Takes a new frame (128 x 128, premultiplied R, G, B, A; kept shared, not copied) and shows it
  // at once, each only where someone can see it: in the picture while the window is on screen
  // (else the last frame is laid over the background when it is next exposed), as the icon while
  // it is shown (minimised too: taskbars show it). With `icon` false the icon stays as it is, at
  // no cost, and the picture alone takes the frame.
  void set_frame(const QImage& frame, bool icon = true) {
    frame_ = frame;
    frame_changed(icon);
  }
  // The last frame taken; null before the first.
  const QImage& frame() const { return frame_; }

  // Whether the window is shown: on screen or minimised; false while hidden and before it is
  // first shown.
  virtual bool shown() const = 0;
  // Shows the window, in front, or hides it. A window being shown gets the latest frame as its
  // icon before it is mapped, since some desktops read the icon only once, when a window appears.
  // A minimised one is restored.
  virtual void show(bool shown) = 0;

  // Whether the window is on screen: shown, and not minimised (a tray's check mark says this).
  virtual bool on_screen() const = 0;
  // Whether it is on screen and in front: the window the desktop has made active (where the
  // desktop says none, on screen is in front). Asks the window system: for a click, not a frame.
  virtual bool in_front() const = 0;

  // What a click on the tray icon does: hides a window that is in front, and brings one that is
  // hidden, minimised or covered to the front.
  void bring_forward_or_hide() { show(!in_front()); }

  // Whether the icon goes to the desktop by a way of the program's own (X11's property, the
  // Wayland compositor's toplevel icon), replaced with every frame; false where only Qt's
  // QWindow::setIcon carries it.
  virtual bool replaces_icon() const = 0;

  // Asked when the user closes the window (close button, Esc, q): true hides it instead of ending
  // the program, as while a tray icon can bring it back.
  std::function<bool()> hide_on_close;
  // Called each time the window has been shown or hidden, and each time it has come on screen or
  // left it (minimised, restored).
  std::function<void()> shown_changed;

 protected:
  // Shows the new frame where it can be seen: in the icon too where `icon`.
  virtual void frame_changed(bool icon) = 0;

 private:
  QImage frame_;
};

}  // namespace fracticon::platform

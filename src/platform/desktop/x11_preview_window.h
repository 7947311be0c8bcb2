// The preview window on X11, made and served by the program itself on Qt's xcb connection: Qt
// keeps the event loop and hands the window's events over (a native event filter), but the window
// is none of Qt's. It selects no PropertyChange on itself, so the icon's 20 changes a second wake
// nobody in this process, and nothing in a frame holds the server: a stopped or starved fracticon
// leaves every other client of the display as it was.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop/preview.h"
#include "platform/desktop/x11_preview_blit.h"
#include "platform/desktop/x11_window_icon.h"
#include "platform/x11/x11_screen.h"

namespace fracticon::platform {

class X11PreviewWindow : public Preview, public QAbstractNativeEventFilter {
 public:
  // The window of a run on Qt's X11 platform; null elsewhere. It is made on the server when first
  // shown: a run from the tray has no window until the tray shows it.
  static std::unique_ptr<X11PreviewWindow> on_qt_connection();
  ~X11PreviewWindow() override;

  bool shown() const override { return shown_; }
  void show(bool shown) override;
  // A window manager unmaps a window it minimises.
  bool on_screen() const override { return shown_ && mapped_; }
  bool in_front() const override;
  bool replaces_icon() const override { return true; }

  // Called once when another client destroys the window.
  std::function<void()> destroyed;

  // The window on the server; 0 until it is first shown.
  xcb_window_t id() const { return window_; }

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 protected:
  void frame_changed(bool icon) override;

 private:
  enum Atom {
    kWmProtocols,
    kWmDeleteWindow,
    kNetWmPing,
    kNetWmName,
    kNetWmIconName,
    kUtf8String,
    kNetWmIcon,
    kNetWmPid,
    kNetWmWindowType,
    kNetWmWindowTypeNormal,
    kNetActiveWindow,
    kWmState,
    kAtomCount
  };

  X11PreviewWindow(X11Screen screen, const std::array<xcb_atom_t, kAtomCount>& atoms);

  void create();
  void name_window();
  void close();
  // Lays the last frame into the window's picture; the requests go with the next flush.
  void draw();
  // Makes the last frame the window's icon, and sends what waits.
  void write_icon();
  void key_pressed(const xcb_key_press_event_t& event);
  void protocol_message(const xcb_client_message_event_t& event);
  // Sends a client message about this window to the root window, as the window manager wants them.
  void tell_window_manager(const xcb_client_message_event_t& message);

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  std::array<xcb_atom_t, kAtomCount> atoms_;
  xcb_window_t window_ = 0;
  std::optional<X11WindowIcon> icon_;
  std::optional<X11PreviewBlit> blit_;
  bool shown_ = false;   // mapped by us, until we withdraw it: minimised counts as shown
  bool mapped_ = false;  // on screen: from our map request or MapNotify until UnmapNotify
  int width_ = 0, height_ = 0;
  bool warned_ = false;  // that the preview cannot be drawn on this screen
};

}  // namespace fracticon::platform

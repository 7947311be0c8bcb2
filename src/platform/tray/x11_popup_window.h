// A popup of the X11 tray icon (its menu, its tooltip): an override-redirect window of the
// program's own on Qt's xcb connection, which shows a picture drawn by the program (Qt's fonts,
// QPainter on a QImage) and nothing else. It keeps the picture and puts it again when the window is
// exposed, and hands the window's input to its owner.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/tray/popup_placement.h"

namespace fracticon::platform {

class X11PopupWindow : public QAbstractNativeEventFilter {
 public:
  // A window of _NET_WM_WINDOW_TYPE `window_type` (e.g. "_NET_WM_WINDOW_TYPE_POPUP_MENU", which a
  // compositing manager reads to give it a shadow) that selects `events` besides exposures. Made on
  // the server when first shown.
  X11PopupWindow(const char* window_type, std::uint32_t events);
  ~X11PopupWindow() override;
  X11PopupWindow(const X11PopupWindow&) = delete;
  X11PopupWindow& operator=(const X11PopupWindow&) = delete;

  // False off X11 and on screens it cannot draw on: it draws 0x00RRGGBB words on a 24-bit
  // true-colour screen that takes 32 bits a pixel.
  bool available() const { return connection_ != nullptr; }

  xcb_connection_t* connection() const { return connection_; }
  // The window on the server, 0 while it has none.
  xcb_window_t id() const { return window_; }
  bool mapped() const { return mapped_; }
  const PopupRect& place() const { return place_; }

  // The monitor under the root's point (x, y), in the server's pixels: the screen Qt knows there,
  // else the whole root window.
  PopupRect monitor_at(int x, int y) const;

  // Maps the window at `where`, above every other window; black until drawn.
  void show(const PopupRect& where);
  // Puts `picture` (its size the window's) into the window while it is shown, and again each
  // time the window is exposed.
  void draw(const QImage& picture);
  // Unmaps the window; its next show maps it again.
  void hide();

  // Called with each key, button and pointer motion event of the window (under a grab of the
  // window, all of them come to it).
  std::function<void(const xcb_generic_event_t& event)> input;
  // Called when another client unmaps or destroys the window while it is shown.
  std::function<void()> lost;

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  void create();
  void put();

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool swap_bytes_ = false;  // the server wants its image words in the other byte order
  const char* window_type_name_;
  xcb_atom_t window_type_ = 0, type_value_ = 0, pid_ = 0;  // asked when the window is first made
  std::uint32_t events_ = 0;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  bool mapped_ = false;
  int unmaps_pending_ = 0;  // our own unmaps whose UnmapNotify is still to come
  PopupRect place_;
  QImage picture_;
  std::vector<std::uint32_t> swapped_;  // the picture's words in the server's order, if it differs
};

}  // namespace fracticon::platform

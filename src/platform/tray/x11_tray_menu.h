// The X11 tray icon's menu, the same entries as the StatusNotifierItem's: "Show preview" with a
// check mark while the preview shows, "Start at login" with one while the program starts at login,
// and "Quit". X11 trays draw no menu for an XEmbed icon, and
// the program has no widgets (QMenu is not there): it draws its own, in a popup window of its own.
//
// While it is open it holds the pointer and the keyboard (both grabs report every event to the
// menu's window, none to the program's other windows: the preview never takes the menu's Esc);
// each way it closes releases them: a choice, a click outside it, Esc, or another client taking its
// window away. It opens only where it gets the pointer: a menu that could not see a click
// elsewhere could not close on one. Where another client holds the keyboard it opens without it,
// and Esc does not reach it. Never a server grab.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <functional>

#include "platform/tray/tray_actions.h"
#include "platform/tray/x11_popup_window.h"

namespace fracticon::platform {

class X11TrayMenu {
 public:
  using Actions = TrayMenuActions;

  explicit X11TrayMenu(Actions actions);
  ~X11TrayMenu();
  X11TrayMenu(const X11TrayMenu&) = delete;
  X11TrayMenu& operator=(const X11TrayMenu&) = delete;

  // Opens at the root's point (x, y), where the pointer is, for the press at server time `time`;
  // beside the pointer, all of it on the monitor there. Does nothing while open, off X11, or where
  // the pointer cannot be grabbed.
  void open(int x, int y, xcb_timestamp_t time);
  // Closes it and releases the grabs; nothing while closed.
  void close();
  bool is_open() const { return open_; }

  // Draws the check marks anew while open (the preview was shown or hidden meanwhile).
  void refresh();

 private:
  enum Entry { kShowPreview, kStartAtLogin, kQuit, kEntries };
  static constexpr int kNone = -1;

  void input(const xcb_generic_event_t& event);
  void key(const xcb_key_press_event_t& event);
  // The entry at (x, y) in the window, or kNone.
  int entry_at(int x, int y) const;
  void hover(int entry);
  void choose(int entry);
  void read_checks();
  void lay_out();
  QImage picture() const;

  Actions actions_;
  X11PopupWindow popup_;
  bool open_ = false;
  bool keyboard_ = false;  // the keyboard grab is held
  int hovered_ = kNone;
  // An entry is chosen by a release over it once the pointer has been over the menu since it
  // opened: the release of the press that opened it, where the pointer has not moved, is none.
  bool armed_ = false;
  bool checked_ = false;        // the preview shows
  bool login_checked_ = false;  // the program starts at login
  // The layout in pixels, from the font's size.
  int width_ = 0, height_ = 0, border_ = 1, top_ = 0, row_ = 0, mark_ = 0, text_x_ = 0;
};

}  // namespace fracticon::platform

// The X11 tray way out: the frame in a small window that an X11 tray manager (the owner of
// _NET_SYSTEM_TRAY_S<screen>) embeds by XEmbed, for trays that have no StatusNotifierItem watcher.
// Speaks to the X server through Qt's own xcb connection; does nothing off X11.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

namespace fracticon::platform {

class XEmbedTrayIcon : public QAbstractNativeEventFilter {
 public:
  struct Actions {
    std::function<void()> activate;  // a left click on the icon
    // A right click on the icon, the pointer at the root's point (x, y), at server time `time`.
    std::function<void(int x, int y, xcb_timestamp_t time)> open_menu;
    // The pointer entered the icon or moved on it, now at the root's point (x, y).
    std::function<void(int x, int y)> pointer_at;
    // The pointer left the icon or pressed a button on it, or the icon left the tray.
    std::function<void()> pointer_gone;
  };

  explicit XEmbedTrayIcon(Actions actions);
  ~XEmbedTrayIcon() override;
  XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
  XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

  // False off X11: then it never docks. (It docks only where it can draw: on the tray's 32-bit
  // visual or a 24-bit true-colour screen.)
  bool available() const { return connection_ != nullptr; }

  // While enabled, the icon docks in the tray that is there or that comes later; disabled, it
  // leaves the tray (its window is destroyed) and waits.
  void set_enabled(bool enabled);

  // True while a tray manager holds the icon's window.
  bool docked() const { return docked_; }
  // True once a tray manager has held it, even if it let it go since.
  bool ever_docked() const { return ever_docked_; }

  // A new frame, 128 x 128 premultiplied R, G, B, A bytes: drawn at once at the size the tray
  // gave the window, while the window is mapped; ignored while no tray has been asked to dock it.
  void show_frame(const QImage& frame);

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  void find_manager();
  void dock();
  void undock();
  void set_docked(bool docked);
  // The icon's window has stood on the root for the whole grace the tray gets to take it back.
  void left_on_root();
  void read_background();
  void paint();
  int side() const;  // of the icon's square in the window

  Actions actions_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool swap_bytes_ = false;  // the server wants its image words in the other byte order
  xcb_atom_t selection_ = 0, opcode_ = 0, tray_visual_ = 0, xembed_info_ = 0, manager_ = 0,
             net_wm_name_ = 0, utf8_string_ = 0;

  bool enabled_ = false;
  xcb_window_t manager_window_ = 0;  // the tray manager we watch, 0 while there is none
  xcb_window_t window_ = 0;          // our icon window, 0 while not offered to a tray
  xcb_colormap_t colormap_ = 0;      // its colormap when it has the tray's ARGB visual
  xcb_gcontext_t gc_ = 0;            // for drawing into it
  bool argb_ = false;                // drawn with alpha onto the tray's ARGB visual
  bool docked_ = false;
  bool ever_docked_ = false;
  bool mapped_ = false;
  int width_ = 0, height_ = 0;
  // Running while the window stands on the root, given back by the tray: a tray that takes it back
  // at once (as one that rebuilds its panel does) keeps it; after the grace it is withdrawn.
  QTimer on_root_;

  QImage frame_;  // the last frame, premultiplied R, G, B, A (shared, not copied)
  std::vector<std::uint8_t> raised_;       // the frame with alpha raised to its largest bytes
  std::vector<std::uint8_t> scaled_;       // that at the icon's side
  std::vector<std::uint32_t> background_;  // what the window shows behind the icon (no ARGB)
  std::vector<std::uint32_t> image_;       // the words sent to the server
};

}  // namespace fracticon::platform

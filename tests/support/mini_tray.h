// A tray manager of the test's own, on its own X connection and thread: it takes the tray selection
// of screen 0, announces itself, and embeds each icon that asks to dock (XEmbed's system tray
// protocol, without the focus and activation messages). It can offer a 32-bit visual and let its
// icons go the way a tray that quits badly does.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fracticon::testing {

class MiniTray {
 public:
  // With `argb`, offers the screen's 32-bit TrueColor visual in _NET_SYSTEM_TRAY_VISUAL. Its panel
  // is `background` (0xRRGGBB), which shows through icons on the screen's own visual.
  MiniTray(const std::string& display, bool argb, unsigned long background = 0x404040);
  // Ends like a tray that crashes: its window and connection go, nothing is given back first.
  ~MiniTray();
  MiniTray(const MiniTray&) = delete;
  MiniTray& operator=(const MiniTray&) = delete;

  // False when it could not connect, find the 32-bit visual asked for or take the selection.
  bool ok() const { return ok_; }
  // The icon windows it embeds now (those destroyed since are dropped).
  std::vector<unsigned long> icons();
  // Reparents every icon back to the root at 0, 0 without unmapping it, and forgets it.
  void release_to_root();
  // Reparents every icon to the root and at once back into the tray, keeping the selection, as a
  // panel that rebuilds itself does.
  void take_back_at_once();
  // Moves the tray's window (200 x 40, at 0, 440 at first) to (x, y) on the root; its first icon
  // is at (4, 9) in it, 22 pixels square.
  void move_to(int x, int y);

 private:
  void run();
  // Runs `task` on the tray's thread, with its connection, and waits for it.
  void on_thread(const std::function<void()>& task);

  struct Connection;
  Connection* x_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::thread thread_;
};

}  // namespace fracticon::testing

// The windows of a KWin session as its task manager sees them, through KWin's window management
// protocol (plasma-window-management): which process each belongs to, when its icon changes, and
// the icon itself, which KWin hands out as a serialised QIcon.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_message;
struct wl_registry;
union wl_argument;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window;

namespace fracticon::testing {

class PlasmaWindows {
 public:
  // Connects to the compositor at `socket_path` and binds its window management; connected() says
  // whether that worked. Reading icons needs a QGuiApplication (start_offscreen_qt()).
  explicit PlasmaWindows(const std::string& socket_path);
  ~PlasmaWindows();
  PlasmaWindows(const PlasmaWindows&) = delete;
  PlasmaWindows& operator=(const PlasmaWindows&) = delete;

  bool connected() const { return management_ != nullptr; }

  // Waits at most `timeout` for a window of process `pid`, which the calls below then follow.
  bool follow_window_of(pid_t pid, std::chrono::milliseconds timeout);

  // How many times KWin has said the followed window's icon changed, so far.
  int icon_changes() const;
  // Waits at most `timeout` for icon_changes() to exceed `seen`.
  bool wait_for_icon_change(int seen, std::chrono::milliseconds timeout);

  // The followed window's icon as KWin has it now: for each of its sizes, the width, the height,
  // then the pixels as straight-alpha 0xAARRGGBB, row 0 first (the layout of _NET_WM_ICON). Empty
  // when KWin gave none within `timeout`.
  std::vector<std::uint32_t> icon(std::chrono::milliseconds timeout);

  struct Window {
    org_kde_plasma_window* proxy = nullptr;
    pid_t pid = 0;
    int icon_changes = 0;
  };

 private:
  // The window management's events: each window that is or comes is asked for as an object of
  // its own, by its uuid (before version 13, by its number).
  static int on_management_event(const void*, void* target, std::uint32_t,
                                 const wl_message* message, wl_argument* arguments);
  void add(org_kde_plasma_window* proxy);

  // Reads and handles what KWin sends until `done()` or the deadline; whether done() came true.
  template <typename Done>
  bool dispatch_until(Done done, std::chrono::milliseconds timeout);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_plasma_window_management* management_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  Window* followed_ = nullptr;
};

}  // namespace fracticon::testing

/*
 * Runs a small system tray on an X display for icons to dock into. The constructor makes the tray
 * window, takes the selection and announces it, then hands the connection to a thread that loops
 * in run(). The public methods never touch X themselves: they queue a task through on_thread(),
 * which run() carries out between batches of events. That keeps the icon list and the connection
 * on one thread without a lock of their own.
 */
#include "support/mini_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>

namespace fracticon::testing {

struct MiniTray::Connection {
  Display* dpy = nullptr;
  Window root = 0;
  Window tray = 0;
  Atom selection = 0, opcode = 0;
  // In docking order; an icon's index decides its place in the tray.
  std::vector<Window> icons;
};

namespace {
constexpr int kIconSide = 22;
constexpr long kRequestDock = 0;
}  // namespace

MiniTray::MiniTray(const std::string& display, bool argb, unsigned long background)
    : x_(new Connection) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return;
  x_->dpy = dpy;
  x_->root = DefaultRootWindow(dpy);
  x_->selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
  x_->opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = background;  // a 24-bit TrueColor screen takes 0xRRGGBB
  // Reports changes of the tray's children, among them the DestroyNotify by which run() drops an
  // icon.
  attributes.event_mask = SubstructureNotifyMask;
  x_->tray = XCreateWindow(dpy, x_->root, 0, 440, 200, 40, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  if (argb) {
    XVisualInfo info{};
    if (XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &info) == 0) return;
    // Xlib reads 32-bit format property data as an array of long, even where long has 64 bits.
    const long visual = static_cast<long>(info.visualid);
    XChangeProperty(dpy, x_->tray, XInternAtom(dpy, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&visual), 1);
  }
  XMapWindow(dpy, x_->tray);
  XSetSelectionOwner(dpy, x_->selection, x_->tray, CurrentTime);
  // Setting the owner returns no verdict, so the server is asked who holds the selection now.
  if (XGetSelectionOwner(dpy, x_->selection) != x_->tray) return;
  XClientMessageEvent manager{};
  manager.type = ClientMessage;
  manager.window = x_->root;
  manager.message_type = XInternAtom(dpy, "MANAGER", False);
  manager.format = 32;
  manager.data.l[0] = CurrentTime;
  manager.data.l[1] = static_cast<long>(x_->selection);
  manager.data.l[2] = static_cast<long>(x_->tray);
  XSendEvent(dpy, x_->root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
  XSync(dpy, False);
  ok_ = true;
  // Started last: from here the connection is the thread's until the destructor has joined it.
  thread_ = std::thread([this] { run(); });
}

MiniTray::~MiniTray() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (x_->dpy != nullptr) XCloseDisplay(x_->dpy);
  delete x_;
}

void MiniTray::run() {
  Display* dpy = x_->dpy;
  while (!stop_) {
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    // Events may already wait in Xlib's own queue, where poll() would not see them. The 20 ms
    // limit lets the loop notice stop_ and new tasks on a quiet connection.
    if (XPending(dpy) == 0) poll(&fd, 1, 20);
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == ClientMessage && event.xclient.message_type == x_->opcode &&
          event.xclient.data.l[1] == kRequestDock) {
        const auto icon = static_cast<Window>(event.xclient.data.l[2]);
        XSelectInput(dpy, icon, StructureNotifyMask);
        // Each place is 26 pixels wide, 22 for the icon and 4 between: x is 4, 30, 56. At y 9 the
        // icon is centred in the 40 pixel window.
        XReparentWindow(dpy, icon, x_->tray, 4 + 26 * static_cast<int>(x_->icons.size()), 9);
        XResizeWindow(dpy, icon, kIconSide, kIconSide);
        XMapWindow(dpy, icon);
        x_->icons.push_back(icon);
      } else if (event.type == DestroyNotify) {
        std::erase(x_->icons, event.xdestroywindow.window);
      }
    }
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // Swapped out under the lock and run after it, so a long task does not hold up callers that
      // queue more.
      tasks.swap(tasks_);
    }
    for (const auto& task : tasks) task();
    XFlush(dpy);
  }
}

void MiniTray::on_thread(const std::function<void()>& task) {
  // Without a tray no thread runs, and waiting would never end; icons() then returns an empty
  // list. For the same reason a task must not call on_thread() itself.
  if (!ok_) return;
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back([&] {
      task();
      std::lock_guard done_lock(done_mutex);
      done = true;
      // Notified with the lock held, so the waiting caller cannot return and destroy the condition
      // variable while it is still in use.
      done_changed.notify_one();
    });
  }
  std::unique_lock lock(done_mutex);
  done_changed.wait(lock, [&] { return done; });
}

std::vector<unsigned long> MiniTray::icons() {
  std::vector<unsigned long> icons;
  on_thread([&] { icons.assign(x_->icons.begin(), x_->icons.end()); });
  return icons;
}

void MiniTray::release_to_root() {
  on_thread([&] {
    for (const Window icon : x_->icons) XReparentWindow(x_->dpy, icon, x_->root, 0, 0);
    x_->icons.clear();
    XSync(x_->dpy, False);
  });
}

void MiniTray::take_back_at_once() {
  on_thread([&] {
    for (std::size_t n = 0; n < x_->icons.size(); ++n) {
      XReparentWindow(x_->dpy, x_->icons[n], x_->root, 0, 0);
      // The place follows the present index, closing gaps: if the second of three icons is gone,
      // the third moves from x 56 to 30.
      XReparentWindow(x_->dpy, x_->icons[n], x_->tray, 4 + 26 * static_cast<int>(n), 9);
    }
    XSync(x_->dpy, False);
  });
}

void MiniTray::move_to(int x, int y) {
  on_thread([&] {
    XMoveWindow(x_->dpy, x_->tray, x, y);
    XSync(x_->dpy, False);
  });
}

}  // namespace fracticon::testing

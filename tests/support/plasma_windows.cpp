/*
 * Follows a KWin session's windows over a private Wayland connection. The constructor finds and
 * binds the window management global; its events then create one proxy and one Window record for
 * each window announced, and the window's own events fill in that record. None of this happens in
 * the background: after construction, events are handled only inside dispatch_until(), which
 * follow_window_of() and wait_for_icon_change() run. A window must be followed before its icon can
 * be read, and icon() fetches that through a pipe instead of an event.
 */
#include "support/plasma_windows.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QByteArray>
#include <QDataStream>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "plasma-window-management-client-protocol.h"

namespace fracticon::testing {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, because poll() would take that as no time limit. The cast drops fractions, so
  // 0.4 ms left becomes 0 and poll() returns at once.
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// The events of one window: its process and its icon's changes; the rest is not needed here.
int on_window_event(const void*, void* target, std::uint32_t, const wl_message* message,
                    wl_argument* arguments) {
  auto* window =
      static_cast<PlasmaWindows::Window*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
  // A dispatcher gets every event of its object, so events are told apart by their protocol name
  // and the rest are ignored without a handler each.
  const std::string_view name = message->name;
  if (name == "pid_changed") window->pid = static_cast<pid_t>(arguments[0].u);
  if (name == "icon_changed") ++window->icon_changes;
  return 0;
}

struct Bound {
  // 0 means the global was not announced; the constructor stops on it.
  std::uint32_t name = 0;
  std::uint32_t version = 0;
};

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) == 0) {
    *static_cast<Bound*>(data) = {name, version};
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

int PlasmaWindows::on_management_event(const void*, void* target, std::uint32_t,
                                       const wl_message* message, wl_argument* arguments) {
  auto* self = static_cast<PlasmaWindows*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
  auto* management = static_cast<org_kde_plasma_window_management*>(target);
  const std::string_view name = message->name;
  org_kde_plasma_window* window = nullptr;
  // From version 13 on "window" is passed over, so a window announced by both events gets one
  // object. The uuid is the second argument of its event, the number the first.
  if (name == "window_with_uuid") {
    window = org_kde_plasma_window_management_get_window_by_uuid(management, arguments[1].s);
  } else if (name == "window" && wl_proxy_get_version(static_cast<wl_proxy*>(target)) < 13) {
    window = org_kde_plasma_window_management_get_window(management, arguments[0].u);
  }
  if (window != nullptr) self->add(window);
  return 0;
}

PlasmaWindows::PlasmaWindows(const std::string& socket_path) {
  display_ = wl_display_connect(socket_path.c_str());
  if (display_ == nullptr) return;
  registry_ = wl_display_get_registry(display_);
  Bound bound;
  static const wl_registry_listener listener = {&on_global, &on_global_remove};
  wl_registry_add_listener(registry_, &listener, &bound);
  // When the roundtrip returns, the compositor has handled the registry request and on_global()
  // has seen the globals it announced.
  if (wl_display_roundtrip(display_) < 0 || bound.name == 0) return;
  // The version bound may exceed neither what the compositor offers nor what the generated code
  // knows: 16 offered and 13 known gives 13.
  const std::uint32_t version = std::min<std::uint32_t>(
      bound.version,
      static_cast<std::uint32_t>(org_kde_plasma_window_management_interface.version));
  management_ = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
      registry_, bound.name, &org_kde_plasma_window_management_interface, version));
  wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(management_),
                          &PlasmaWindows::on_management_event, nullptr, this);
}

PlasmaWindows::~PlasmaWindows() {
  // The proxies go while the display still exists, since each belongs to it.
  for (const auto& window : windows_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window->proxy));
  if (management_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(management_));
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void PlasmaWindows::add(org_kde_plasma_window* proxy) {
  windows_.push_back(std::make_unique<Window>());
  windows_.back()->proxy = proxy;
  // Set in the same dispatch that created the proxy, so the window's first events find a handler.
  // The record is on the heap, so its address holds while windows_ grows.
  wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(proxy), &on_window_event, nullptr,
                          windows_.back().get());
}

template <typename Done>
bool PlasmaWindows::dispatch_until(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Checked before the deadline, so a condition that already holds succeeds even with a timeout of
  // 0.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // Preparing to read fails while events are queued, so those are handled first.
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    // Handlers send requests of their own, such as the one for a window's object; unsent, their
    // answers would never come.
    wl_display_flush(display_);
    pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&ready, 1, milliseconds_left(deadline)) > 0) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      // A prepared read must be either carried out or cancelled before the next one.
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  return true;
}

bool PlasmaWindows::follow_window_of(pid_t pid, std::chrono::milliseconds timeout) {
  if (!connected()) return false;
  return dispatch_until(
      [&] {
        // The pid arrives in an event after the window itself, so it is compared anew each round.
        // If several windows match, the one announced last is followed.
        for (const auto& window : windows_) {
          if (window->pid == pid) followed_ = window.get();
        }
        return followed_ != nullptr;
      },
      timeout);
}

int PlasmaWindows::icon_changes() const { return followed_ ? followed_->icon_changes : 0; }

bool PlasmaWindows::wait_for_icon_change(int seen, std::chrono::milliseconds timeout) {
  // `seen` is a count taken before the action under test, so a change that has already been
  // handled is not lost: with 2 seen and 3 counted it returns at once.
  return followed_ != nullptr &&
         dispatch_until([&] { return followed_->icon_changes > seen; }, timeout);
}

std::vector<std::uint32_t> PlasmaWindows::icon(std::chrono::milliseconds timeout) {
  std::vector<std::uint32_t> entries;
  if (followed_ == nullptr) return entries;
  int ends[2];
  // Close-on-exec keeps a child process from inheriting the write end, which would hold off the
  // end of the data.
  if (::pipe2(ends, O_CLOEXEC) != 0) return entries;
  org_kde_plasma_window_get_icon(followed_->proxy, ends[1]);  // the library sends a copy
  ::close(ends[1]);
  wl_display_flush(display_);

  // KWin writes the icon from a thread of its own and then closes its end.
  QByteArray serialised;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd ready{ends[0], POLLIN, 0};
    // The deadline covers the whole transfer, not each read. A timeout, the end of the data or an
    // error ends the loop, and what came so far is decoded.
    if (::poll(&ready, 1, milliseconds_left(deadline)) <= 0) break;
    char buffer[65536];
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    serialised.append(buffer, static_cast<qsizetype>(got));
  }
  ::close(ends[0]);

  QDataStream stream(serialised);
  QIcon icon;
  stream >> icon;
  for (const QSize& size : icon.availableSizes()) {
    // This format has straight alpha and one native 32-bit word a pixel, 0xAARRGGBB, which is the
    // layout promised. A 2 x 1 icon adds four entries: 2, 1 and two pixels.
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    entries.push_back(static_cast<std::uint32_t>(image.width()));
    entries.push_back(static_cast<std::uint32_t>(image.height()));
    for (int row = 0; row < image.height(); ++row) {
      const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(row));
      entries.insert(entries.end(), line, line + image.width());
    }
  }
  return entries;
}

}  // namespace fracticon::testing

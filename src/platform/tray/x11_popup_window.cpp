#include "platform/tray/x11_popup_window.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/x11/x11_screen.h"
#include "platform/x11/xcb_reply.h"

namespace fracticon::platform {
namespace {

xcb_atom_t intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
  const XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookie, nullptr)};
  return reply ? reply->atom : 0;
}

}  // namespace

X11PopupWindow::X11PopupWindow(const char* window_type, std::uint32_t events)
    : window_type_name_(window_type), events_(events) {
  const X11Screen found = qt_x11_screen();
  if (found.connection == nullptr || !draws_rgb32(found.connection, found.screen)) return;
  connection_ = found.connection;
  screen_ = found.screen;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  swap_bytes_ = (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                (std::endian::native == std::endian::big);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11PopupWindow::~X11PopupWindow() {
  if (connection_ == nullptr) return;
  QCoreApplication::instance()->removeNativeEventFilter(this);
  if (window_ != 0) xcb_destroy_window(connection_, window_);
  if (gc_ != 0) xcb_free_gc(connection_, gc_);
  xcb_flush(connection_);
}

PopupRect X11PopupWindow::monitor_at(int x, int y) const {
  // Qt keeps each screen's top left corner in the server's pixels and divides only its size by
  // the screen's scale: multiplied back, the size is the server's too.
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect logical = screen->geometry();
    const double scale = screen->devicePixelRatio();
    const PopupRect native{logical.x(), logical.y(),
                           static_cast<int>(std::lround(logical.width() * scale)),
                           static_cast<int>(std::lround(logical.height() * scale))};
    if (x >= native.x && y >= native.y && x < native.x + native.width &&
        y < native.y + native.height) {
      return native;
    }
  }
  return PopupRect{0, 0, screen_ != nullptr ? screen_->width_in_pixels : 0,
                   screen_ != nullptr ? screen_->height_in_pixels : 0};
}

void X11PopupWindow::create() {
  // Asked when first shown, not at start: a run whose icon never docks in an X11 tray asks nothing.
  if (window_type_ == 0) {
    const auto ask = [&](const char* name) {
      return xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    };
    const auto type_cookie = ask("_NET_WM_WINDOW_TYPE");
    const auto value_cookie = ask(window_type_name_);
    const auto pid_cookie = ask("_NET_WM_PID");
    window_type_ = intern(connection_, type_cookie);
    type_value_ = intern(connection_, value_cookie);
    pid_ = intern(connection_, pid_cookie);
  }
  window_ = xcb_generate_id(connection_);
  // Unmanaged (override-redirect), and saving what it covers where the server can: it comes and
  // goes above other windows.
  const std::uint32_t values[] = {
      screen_->black_pixel, 1, 1,
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | events_};
  xcb_create_window(
      connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK, values);
  // What it is, for a compositing manager (a menu's shadow), and whose.
  if (window_type_ != 0 && type_value_ != 0) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, window_type_, XCB_ATOM_ATOM,
                        32, 1, &type_value_);
  }
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (pid_ != 0) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, pid_, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
  }
  gc_ = xcb_generate_id(connection_);
  const std::uint32_t no_exposures = 0;  // GraphicsExpose events would wake us for nothing
  xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
}

void X11PopupWindow::show(const PopupRect& where) {
  if (connection_ == nullptr) return;
  if (window_ == 0) create();
  picture_ = QImage();
  place_ = where;
  const std::uint32_t values[] = {
      static_cast<std::uint32_t>(where.x), static_cast<std::uint32_t>(where.y),
      static_cast<std::uint32_t>(std::max(1, where.width)),
      static_cast<std::uint32_t>(std::max(1, where.height)), XCB_STACK_MODE_ABOVE};
  xcb_configure_window(connection_, window_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                       values);
  // Unmanaged, so mapped at once: requests after this one find the window viewable.
  xcb_map_window(connection_, window_);
  mapped_ = true;
  xcb_flush(connection_);
}

void X11PopupWindow::draw(const QImage& picture) {
  if (window_ == 0 || !mapped_) return;
  picture_ = picture.convertToFormat(QImage::Format_RGB32);
  put();
  xcb_flush(connection_);
}

void X11PopupWindow::hide() {
  if (window_ == 0 || !mapped_) return;
  xcb_unmap_window(connection_, window_);
  mapped_ = false;
  ++unmaps_pending_;
  xcb_flush(connection_);
}

void X11PopupWindow::put() {
  if (picture_.isNull()) return;
  const int width = std::min(picture_.width(), place_.width);
  const int height = std::min(picture_.height(), place_.height);
  if (width <= 0 || height <= 0) return;
  // In bands of rows, each within the longest request the server takes (its length in 4-byte
  // units, 6 of them the request's own fields).
  const std::uint32_t longest = xcb_get_maximum_request_length(connection_);
  const int rows = static_cast<int>(std::clamp<std::int64_t>(
      (std::int64_t{longest} - 6) / width, 1, std::numeric_limits<std::uint16_t>::max()));
  for (int top = 0; top < height; top += rows) {
    const int band = std::min(rows, height - top);
    const auto words = static_cast<std::size_t>(width) * band;
    swapped_.resize(words);
    for (int y = 0; y < band; ++y) {
      const auto* line = reinterpret_cast<const std::uint32_t*>(picture_.constScanLine(top + y));
      std::uint32_t* out = swapped_.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) out[x] = swap_bytes_ ? __builtin_bswap32(line[x]) : line[x];
    }
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_,
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(band), 0,
                  static_cast<std::int16_t>(top), 0, 24, static_cast<std::uint32_t>(4 * words),
                  reinterpret_cast<const std::uint8_t*>(swapped_.data()));
  }
}

bool X11PopupWindow::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  if (event_type != "xcb_generic_event_t" || window_ == 0) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE: {
      const auto* exposed = static_cast<const xcb_expose_event_t*>(message);
      if (exposed->window != window_) return false;
      if (exposed->count == 0 && mapped_) {
        put();
        xcb_flush(connection_);
      }
      return true;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
      // These events all name the window they are reported to in the same place.
      if (static_cast<const xcb_button_press_event_t*>(message)->event != window_) return false;
      if (input) input(*event);
      return true;
    case XCB_UNMAP_NOTIFY:
      if (static_cast<const xcb_unmap_notify_event_t*>(message)->window != window_) return false;
      if (unmaps_pending_ > 0) {
        --unmaps_pending_;
      } else if (mapped_) {
        mapped_ = false;
        if (lost) lost();
      }
      return true;
    case XCB_DESTROY_NOTIFY: {
      if (static_cast<const xcb_destroy_notify_event_t*>(message)->window != window_) return false;
      // Destroyed by another client: its GC is still ours to free; a new window comes next time.
      const bool shown = mapped_;
      window_ = 0;
      mapped_ = false;
      unmaps_pending_ = 0;
      if (gc_ != 0) xcb_free_gc(connection_, gc_);
      gc_ = 0;
      if (shown && lost) lost();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace fracticon::platform

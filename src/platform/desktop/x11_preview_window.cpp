#include "platform/desktop/x11_preview_window.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/messages/user_messages.h"
#include "platform/pixels/straight_over.h"
#include "platform/x11/x11_keysym.h"
#include "platform/x11/xcb_reply.h"
#include "renderer/pixels.h"

namespace fracticon::platform {
namespace {

constexpr char kTitle[] = "fracticon";
constexpr int kSide = 2 * kIconSide;  // the window's first size: the frame twice over

// The keys that close the window, as keysyms: Escape, and q in whatever layout types it.
constexpr xcb_keysym_t kEscape = 0xff1b;
constexpr xcb_keysym_t kLetterQ = 'q';

constexpr std::string_view kAtomNames[] = {"WM_PROTOCOLS",        "WM_DELETE_WINDOW",
                                           "_NET_WM_PING",        "_NET_WM_NAME",
                                           "_NET_WM_ICON_NAME",   "UTF8_STRING",
                                           "_NET_WM_ICON",        "_NET_WM_PID",
                                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                           "_NET_ACTIVE_WINDOW",  "WM_STATE"};

// ICCCM's WM_HINTS: the window takes the keyboard focus when given it, and starts in the normal
// state. And WM_NORMAL_HINTS: the first size is the program's choice (PSize, not USSize: the user
// chose nothing), the smallest shows the frame once.
constexpr std::uint32_t kInputHint = 1, kStateHint = 2, kNormalState = 1;
constexpr std::uint32_t kProgramSize = 1 << 3, kProgramMinimumSize = 1 << 4;

// The screen's pixel for `colour` in a true-colour visual; black in any other.
std::uint32_t pixel_of(const xcb_screen_t* screen, Rgb colour) {
  const xcb_visualtype_t* visual = root_visual(screen);
  if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) {
    return screen->black_pixel;
  }
  const auto channel = [](std::uint32_t value, std::uint32_t mask) {
    const int bits = std::popcount(mask);
    const std::uint32_t most = (std::uint32_t{1} << bits) - 1;
    return ((value * most + 127) / 255) << std::countr_zero(mask);
  };
  return channel((colour >> 16) & 0xFF, visual->red_mask) |
         channel((colour >> 8) & 0xFF, visual->green_mask) |
         channel(colour & 0xFF, visual->blue_mask);
}

void set_text(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
              xcb_atom_t type, std::string_view text) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

}  // namespace

std::unique_ptr<X11PreviewWindow> X11PreviewWindow::on_qt_connection() {
  const X11Screen screen = qt_x11_screen();
  if (screen.connection == nullptr) return nullptr;
  // All asked at once: one round trip.
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    cookies[i] =
        xcb_intern_atom(screen.connection, 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                        kAtomNames[i].data());
  }
  std::array<xcb_atom_t, kAtomCount> atoms{};
  bool all = true;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const XcbReply<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(screen.connection, cookies[i], nullptr)};
    all = all && reply != nullptr;
    atoms[i] = reply != nullptr ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
  }
  if (!all) return nullptr;
  return std::unique_ptr<X11PreviewWindow>(new X11PreviewWindow(screen, atoms));
}

X11PreviewWindow::X11PreviewWindow(X11Screen screen,
                                   const std::array<xcb_atom_t, kAtomCount>& atoms)
    : connection_(screen.connection), screen_(screen.screen), atoms_(atoms) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11PreviewWindow::~X11PreviewWindow() {
  QCoreApplication::instance()->removeNativeEventFilter(this);
  blit_.reset();
  if (window_ != 0) xcb_destroy_window(connection_, window_);
  xcb_flush(connection_);
}

void X11PreviewWindow::create() {
  window_ = xcb_generate_id(connection_);
  width_ = height_ = kSide;
  const std::uint32_t values[] = {
      pixel_of(screen_, kBackground),  // the server fills what the frame leaves, on every expose
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, kSide, kSide,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  name_window();
  icon_.emplace(connection_, window_, atoms_[kNetWmIcon]);
  // The enlarged frame is drawn where the screen has 8 bits a colour; a server of fewer shows
  // the dark background alone (the icon, which the desktop draws, still animates).
  const xcb_visualtype_t* visual = root_visual(screen_);
  if (screen_->root_depth >= 24 && visual != nullptr &&
      visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
    blit_.emplace(connection_, window_, screen_->root_visual);
  }
}

void X11PreviewWindow::name_window() {
  // Titled and its icon named for ICCCM's readers (Latin-1) and EWMH's (UTF-8); the class, the
  // machine and the process a window manager may show or kill; the two protocols it speaks.
  for (const xcb_atom_t name : {XCB_ATOM_WM_NAME, XCB_ATOM_WM_ICON_NAME}) {
    set_text(connection_, window_, name, XCB_ATOM_STRING, kTitle);
  }
  for (const Atom name : {kNetWmName, kNetWmIconName}) {
    set_text(connection_, window_, atoms_[name], atoms_[kUtf8String], kTitle);
  }
  constexpr char kClass[] = "fracticon\0fracticon";  // instance and class, each ended by a NUL
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS,
                      XCB_ATOM_STRING, 8, sizeof kClass, kClass);
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    set_text(connection_, window_, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
  }
  const auto pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_[kNetWmPid],
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  const xcb_atom_t protocols[] = {atoms_[kWmDeleteWindow], atoms_[kNetWmPing]};
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_[kWmProtocols],
                      XCB_ATOM_ATOM, 32, 2, protocols);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_[kNetWmWindowType],
                      XCB_ATOM_ATOM, 32, 1, &atoms_[kNetWmWindowTypeNormal]);
  const std::uint32_t hints[9] = {kInputHint | kStateHint, 1, kNormalState};
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS,
                      XCB_ATOM_WM_HINTS, 32, 9, hints);
  const std::uint32_t size_hints[18] = {
      kProgramSize | kProgramMinimumSize, 0, 0, kSide, kSide, kIconSide, kIconSide};
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, size_hints);
}

void X11PreviewWindow::write_icon() {
  if (!icon_ || frame().isNull()) return;
  to_straight_argb(frame().constBits(), icon_->pixels(), kIconSide * kIconSide);
  icon_->fill_smaller(frame().constBits());
  icon_->set();
}

void X11PreviewWindow::show(bool shown) {
  if (shown) {
    if (window_ == 0) create();
    if (!shown_) {
      write_icon();
      xcb_map_window(connection_, window_);
      // On screen from now, as far as this program knows: a click that comes before the server's
      // MapNotify is for a window in front, not a hidden one. An UnmapNotify from an earlier
      // withdrawal, if still on its way, comes before that MapNotify and is set right by it.
      mapped_ = true;
    }
    // In front, and given the focus: a map request does not raise a window a window manager
    // already manages (a minimised one), this asks it to.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_client_message_event_t activate{};
    activate.type = atoms_[kNetActiveWindow];
    activate.data.data32[0] = 1;  // asked by an application
    activate.data.data32[1] = XCB_CURRENT_TIME;
    tell_window_manager(activate);
  } else if (shown_) {
    // Withdrawn as ICCCM asks: unmapped, and a synthetic UnmapNotify to the root, so that a
    // minimised window (which is unmapped already) leaves the taskbar too.
    xcb_unmap_window(connection_, window_);
    xcb_unmap_notify_event_t withdrawn{};
    withdrawn.response_type = XCB_UNMAP_NOTIFY;
    withdrawn.event = screen_->root;
    withdrawn.window = window_;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&withdrawn));
  }
  xcb_flush(connection_);
  if (shown != shown_) {
    shown_ = shown;
    if (shown_changed) shown_changed();
  }
}

bool X11PreviewWindow::in_front() const {
  if (!on_screen()) return false;
  const auto active_cookie = xcb_get_property(connection_, 0, screen_->root,
                                              atoms_[kNetActiveWindow], XCB_ATOM_WINDOW, 0, 1);
  const auto state_cookie =
      xcb_get_property(connection_, 0, window_, atoms_[kWmState], atoms_[kWmState], 0, 1);
  const XcbReply<xcb_get_property_reply_t> active{
      xcb_get_property_reply(connection_, active_cookie, nullptr)};
  const XcbReply<xcb_get_property_reply_t> state{
      xcb_get_property_reply(connection_, state_cookie, nullptr)};
  constexpr std::uint32_t kIconicState = 3;  // ICCCM: minimised, though perhaps still mapped
  if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4 &&
      *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) == kIconicState) {
    return false;
  }
  if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4) {
    return true;  // no window manager that says which window is active
  }
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get())) == window_;
}

void X11PreviewWindow::tell_window_manager(const xcb_client_message_event_t& message) {
  xcb_client_message_event_t event = message;
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window_;
  xcb_send_event(connection_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

void X11PreviewWindow::close() {
  if (hide_on_close && hide_on_close()) {
    show(false);
  } else {
    QCoreApplication::exit(0);
  }
}

// The picture's two requests go out with the icon's: a shown frame is two writes to the server,
// not three. A frame without its icon is the picture's alone.
void X11PreviewWindow::frame_changed(bool icon) {
  if (mapped_) draw();
  // A hidden (withdrawn) window is on no taskbar: its icon waits until it is shown.
  if (shown_ && icon) {
    write_icon();
  } else if (mapped_) {
    xcb_flush(connection_);  // the picture alone, or mapped by another client while hidden
  }
}

void X11PreviewWindow::draw() {
  if (frame().isNull()) return;
  if (!blit_ || !blit_->ready()) {
    if (!warned_) {
      warned_ = true;
      warn("the preview cannot be drawn on this screen of " + std::to_string(screen_->root_depth) +
           " bits a pixel (it needs 24 and the X server's RENDER extension); the icon still "
           "animates");
    }
    return;
  }
  const int scale = std::max(1, std::min(width_, height_) / kIconSide);
  const int side = scale * kIconSide;
  straight_over(frame().constBits(), kBackground, blit_->pixels(), kIconSide * kIconSide);
  blit_->draw((width_ - side) / 2, (height_ - side) / 2, scale);
}

void X11PreviewWindow::key_pressed(const xcb_key_press_event_t& event) {
  const xcb_keysym_t key = pressed_keysym(connection_, event);
  if (key == kEscape || key == kLetterQ) close();
}

void X11PreviewWindow::protocol_message(const xcb_client_message_event_t& event) {
  if (event.type != atoms_[kWmProtocols] || event.format != 32) return;
  const xcb_atom_t protocol = event.data.data32[0];
  if (protocol == atoms_[kWmDeleteWindow]) {
    close();
  } else if (protocol == atoms_[kNetWmPing]) {
    // Answered by sending it back to the root window: the window manager sees we are alive.
    xcb_client_message_event_t pong = event;
    pong.window = screen_->root;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&pong));
    xcb_flush(connection_);
  }
}

bool X11PreviewWindow::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  if (event_type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE: {
      const auto* expose = static_cast<const xcb_expose_event_t*>(message);
      if (window_ == 0 || expose->window != window_) return false;
      if (expose->count == 0) {
        draw();
        xcb_flush(connection_);
      }
      return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
      if (window_ == 0 || configure->window != window_) return false;
      width_ = configure->width;
      height_ = configure->height;
      return true;
    }
    case XCB_MAP_NOTIFY:
      if (window_ == 0 || static_cast<const xcb_map_notify_event_t*>(message)->window != window_) {
        return false;
      }
      mapped_ = true;
      if (shown_ && shown_changed) shown_changed();
      return true;
    case XCB_UNMAP_NOTIFY:
      if (window_ == 0 ||
          static_cast<const xcb_unmap_notify_event_t*>(message)->window != window_) {
        return false;
      }
      mapped_ = false;
      if (shown_ && shown_changed) shown_changed();
      return true;
    case XCB_KEY_PRESS: {
      const auto* key = static_cast<const xcb_key_press_event_t*>(message);
      if (window_ == 0 || key->event != window_) return false;
      key_pressed(*key);
      return true;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* client = static_cast<const xcb_client_message_event_t*>(message);
      if (window_ == 0 || client->window != window_) return false;
      protocol_message(*client);
      return true;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* gone = static_cast<const xcb_destroy_notify_event_t*>(message);
      if (window_ == 0 || gone->window != window_) return false;
      // Its pictures went with it on the server; what is left is ours to drop.
      if (blit_) blit_->window_destroyed();
      icon_.reset();
      window_ = 0;
      mapped_ = false;
      if (destroyed) {
        const auto call = std::move(destroyed);
        destroyed = nullptr;
        call();
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace fracticon::platform

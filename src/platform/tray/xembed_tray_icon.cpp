#include "platform/tray/xembed_tray_icon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pixels/icon_scaling.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/pixels/straight_over.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/xcb_reply.h"
#include "renderer/pixels.h"

namespace fracticon::platform {
namespace {

constexpr std::uint32_t kRequestDock = 0;   // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint32_t kXEmbedMapped = 1;  // XEMBED_MAPPED: the embedder maps the window
constexpr int kFirstSide = 22;              // until the tray says the size it gives us
// How long a window given back to the root may stand there before it is withdrawn: a tray taking
// it back does so within a few requests.
constexpr std::chrono::milliseconds kTakeBackGrace{500};
constexpr char kName[] = "fracticon";

// The depth of `visual` on `screen`, 0 if the screen has no such visual.
int depth_of(const xcb_screen_t* screen, xcb_visualid_t visual) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem != 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == visual) return depths.data->depth;
    }
  }
  return 0;
}

}  // namespace

XEmbedTrayIcon::XEmbedTrayIcon(Actions actions) : actions_(std::move(actions)) {
  on_root_.setSingleShot(true);
  on_root_.setInterval(kTakeBackGrace);
  QObject::connect(&on_root_, &QTimer::timeout, [this] { left_on_root(); });
  const X11Screen found = qt_x11_screen();
  if (found.connection == nullptr) return;
  xcb_connection_t* const connection = found.connection;
  const int screen_number = found.number;
  screen_ = found.screen;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  swap_bytes_ = (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                (std::endian::native == std::endian::big);

  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number);
  const char* const names[] = {selection.c_str(),
                               "_NET_SYSTEM_TRAY_OPCODE",
                               "_NET_SYSTEM_TRAY_VISUAL",
                               "_XEMBED_INFO",
                               "MANAGER",
                               "_NET_WM_NAME",
                               "UTF8_STRING"};
  constexpr int kAtoms = sizeof names / sizeof names[0];
  xcb_intern_atom_cookie_t cookies[kAtoms];
  for (int i = 0; i < kAtoms; ++i) {
    cookies[i] =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  }
  xcb_atom_t* const atoms[kAtoms] = {&selection_, &opcode_,      &tray_visual_, &xembed_info_,
                                     &manager_,   &net_wm_name_, &utf8_string_};
  bool all = true;
  for (int i = 0; i < kAtoms; ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookies[i], nullptr)};
    if (reply) {
      *atoms[i] = reply->atom;
    } else {
      all = false;
    }
  }
  if (!all) return;

  // A tray that starts later announces itself with a MANAGER message to the root window, sent to
  // the clients that watch the root's structure. Qt has its own mask on the root: add to it.
  XcbReply<xcb_get_window_attributes_reply_t> root{xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, screen_->root), nullptr)};
  if (!root) return;
  const std::uint32_t mask = root->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, screen_->root, XCB_CW_EVENT_MASK, &mask);
  connection_ = connection;
  QCoreApplication::instance()->installNativeEventFilter(this);
  xcb_flush(connection_);
}

XEmbedTrayIcon::~XEmbedTrayIcon() {
  if (connection_ == nullptr) return;
  QCoreApplication::instance()->removeNativeEventFilter(this);
  undock();
}

void XEmbedTrayIcon::set_enabled(bool enabled) {
  if (connection_ == nullptr || enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    find_manager();
    dock();
  } else {
    undock();
  }
}

void XEmbedTrayIcon::find_manager() {
  XcbReply<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, selection_), nullptr)};
  const xcb_window_t found = owner ? owner->owner : 0;
  if (found == manager_window_) return;
  manager_window_ = found;
  if (found == 0) return;
  // Its window's end is the tray's end. It may be gone already: the error is not worth a report.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_discard_reply(
      connection_,
      xcb_change_window_attributes_checked(connection_, found, XCB_CW_EVENT_MASK, &mask).sequence);
  xcb_flush(connection_);
}

void XEmbedTrayIcon::dock() {
  if (!enabled_ || manager_window_ == 0 || window_ != 0) return;
  // The tray says which visual its icons should have; a 32-bit one lets the icon keep its alpha.
  XcbReply<xcb_get_property_reply_t> offered{xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, manager_window_, tray_visual_, XCB_ATOM_VISUALID, 0, 1),
      nullptr)};
  xcb_visualid_t visual = 0;
  if (offered && offered->format == 32 && xcb_get_property_value_length(offered.get()) >= 4) {
    std::memcpy(&visual, xcb_get_property_value(offered.get()), sizeof visual);
  }
  argb_ =
      visual != 0 && depth_of(screen_, visual) == 32 && thirty_two_bits_a_pixel(connection_, 32);
  if (!argb_ && !draws_rgb32(connection_, screen_)) return;

  window_ = xcb_generate_id(connection_);
  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE |
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_ENTER_WINDOW |
                               XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION;
  if (argb_) {
    colormap_ = xcb_generate_id(connection_);
    xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual);
    const std::uint32_t values[] = {0, 0, events, colormap_};  // transparent until drawn
    xcb_create_window(connection_, 32, window_, screen_->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                      values);
  } else {
    // The tray's own background shows through, and the icon is laid over what shows.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, kFirstSide,
                      kFirstSide, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  }
  width_ = height_ = kFirstSide;
  gc_ = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc_, window_, 0, nullptr);

  const std::uint32_t info[] = {0, kXEmbedMapped};  // XEmbed version 0
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, xembed_info_, xembed_info_, 32,
                      2, info);
  // The name a tray may show beside or over the icon: the old Latin-1 one and the UTF-8 one.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, sizeof kName - 1, kName);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, net_wm_name_, utf8_string_, 8,
                      sizeof kName - 1, kName);
  // The size the icon would like (WM_NORMAL_HINTS' base size): trays that size their icons by it
  // (trayer's GtkSocket) otherwise give it one pixel.
  std::uint32_t hints[18] = {};
  hints[0] = 1u << 8;  // PBaseSize
  hints[15] = hints[16] = kFirstSide;
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  constexpr char kClass[] = "fracticon\0fracticon";  // instance and class, each ending in a zero
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS,
                      XCB_ATOM_STRING, 8, sizeof kClass, kClass);

  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = manager_window_;
  request.type = opcode_;
  request.data.data32[0] = XCB_CURRENT_TIME;
  request.data.data32[1] = kRequestDock;
  request.data.data32[2] = window_;
  xcb_discard_reply(connection_,
                    xcb_send_event_checked(connection_, 0, manager_window_, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&request))
                        .sequence);
  xcb_flush(connection_);
}

void XEmbedTrayIcon::undock() {
  // The window may be gone already (destroyed by another client): then window_ is 0 here, but its
  // GC and colormap are still held by the server until freed.
  if (window_ != 0) xcb_destroy_window(connection_, window_);
  if (gc_ != 0) xcb_free_gc(connection_, gc_);
  if (colormap_ != 0) xcb_free_colormap(connection_, colormap_);
  if (window_ != 0 || gc_ != 0 || colormap_ != 0) xcb_flush(connection_);
  window_ = 0;
  colormap_ = 0;
  gc_ = 0;
  mapped_ = false;
  on_root_.stop();
  set_docked(false);
  if (actions_.pointer_gone) actions_.pointer_gone();
}

void XEmbedTrayIcon::left_on_root() {
  // Left on the root it would show on the desktop, so it goes, and a new one is offered to
  // whichever tray holds the selection now (the same one, or none: then the next to announce
  // itself gets it).
  undock();
  find_manager();
  dock();
}

void XEmbedTrayIcon::set_docked(bool docked) {
  docked_ = docked;
  ever_docked_ = ever_docked_ || docked;
}

bool XEmbedTrayIcon::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  if (event_type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7F) {
    case XCB_CLIENT_MESSAGE: {
      const auto* client = static_cast<const xcb_client_message_event_t*>(message);
      if (client->window == screen_->root && client->type == manager_ && client->format == 32 &&
          client->data.data32[1] == selection_) {
        find_manager();
        dock();
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
      if (destroyed->window == manager_window_ && manager_window_ != 0) {
        // The tray is gone (its end gave our window back to the root): wait for the next one.
        manager_window_ = 0;
        undock();
        find_manager();
        dock();
      } else if (destroyed->window == window_ && window_ != 0) {
        // Destroyed by someone else: what went with it is ours to free. Offer a new one.
        window_ = 0;
        undock();
        dock();
      }
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* moved = static_cast<const xcb_reparent_notify_event_t*>(message);
      if (moved->window != window_ || window_ == 0) break;
      if (moved->parent != screen_->root) {
        on_root_.stop();
        set_docked(true);
      } else {
        // Given back to the root: the tray let go of it, quit without taking it down, or takes
        // it back in a moment (a panel rebuilding itself). It stays docked for that moment.
        on_root_.start();
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* configured = static_cast<const xcb_configure_notify_event_t*>(message);
      if (configured->window == window_ && window_ != 0 &&
          (configured->width != width_ || configured->height != height_)) {
        width_ = configured->width;
        height_ = configured->height;
        read_background();
        paint();
      }
      break;
    }
    case XCB_MAP_NOTIFY:
      if (static_cast<const xcb_map_notify_event_t*>(message)->window == window_ && window_ != 0) {
        mapped_ = true;
        read_background();
        paint();
      }
      break;
    case XCB_UNMAP_NOTIFY:
      if (static_cast<const xcb_unmap_notify_event_t*>(message)->window == window_) mapped_ = false;
      break;
    case XCB_EXPOSE: {
      const auto* exposed = static_cast<const xcb_expose_event_t*>(message);
      if (exposed->window == window_ && window_ != 0 && exposed->count == 0) {
        read_background();
        paint();
      }
      break;
    }
    case XCB_BUTTON_PRESS: {
      const auto* pressed = static_cast<const xcb_button_press_event_t*>(message);
      if (pressed->event != window_ || window_ == 0) break;
      if (actions_.pointer_gone) actions_.pointer_gone();
      if (pressed->detail == 1 && actions_.activate) {
        actions_.activate();
      } else if (pressed->detail == 3 && actions_.open_menu) {
        actions_.open_menu(pressed->root_x, pressed->root_y, pressed->time);
      }
      break;
    }
    case XCB_ENTER_NOTIFY: {
      // Only as the pointer moves in: not as it comes back when a grab (the menu's) ends.
      const auto* entered = static_cast<const xcb_enter_notify_event_t*>(message);
      if (entered->event == window_ && window_ != 0 && entered->mode == XCB_NOTIFY_MODE_NORMAL &&
          actions_.pointer_at) {
        actions_.pointer_at(entered->root_x, entered->root_y);
      }
      break;
    }
    case XCB_MOTION_NOTIFY: {
      const auto* moved = static_cast<const xcb_motion_notify_event_t*>(message);
      if (moved->event == window_ && window_ != 0 && actions_.pointer_at) {
        actions_.pointer_at(moved->root_x, moved->root_y);
      }
      break;
    }
    case XCB_LEAVE_NOTIFY:
      if (static_cast<const xcb_leave_notify_event_t*>(message)->event == window_ && window_ != 0 &&
          actions_.pointer_gone) {
        actions_.pointer_gone();
      }
      break;
    default:
      break;
  }
  return false;
}

int XEmbedTrayIcon::side() const { return std::max(0, std::min({width_, height_, kIconSide})); }

void XEmbedTrayIcon::read_background() {
  // Without alpha the icon is laid over what the tray shows behind it: cleared to the window's
  // background, read back once for each size and exposure, not every frame.
  if (argb_ || window_ == 0 || !mapped_) return;
  const int s = side();
  background_.assign(static_cast<std::size_t>(s) * s, 0);
  if (s == 0) return;
  const int x = (width_ - s) / 2, y = (height_ - s) / 2;
  xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
  XcbReply<xcb_get_image_reply_t> shown{xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(s),
                    static_cast<std::uint16_t>(s), ~0u),
      nullptr)};
  if (!shown || xcb_get_image_data_length(shown.get()) < 4 * s * s) return;
  std::memcpy(background_.data(), xcb_get_image_data(shown.get()), 4 * background_.size());
  if (swap_bytes_) {
    for (std::uint32_t& word : background_) word = __builtin_bswap32(word);
  }
}

void XEmbedTrayIcon::show_frame(const QImage& frame) {
  if (window_ == 0) return;  // not offered to a tray
  frame_ = frame;
  paint();
}

void XEmbedTrayIcon::paint() {
  // Only while the tray shows the window: a hidden tray costs nothing per frame.
  if (window_ == 0 || !mapped_ || frame_.isNull()) return;
  const int s = side();
  if (s == 0) return;
  const auto pixels = static_cast<std::size_t>(s) * s;
  image_.resize(pixels);
  // The frame's straight form (alpha raised to each pixel's largest byte, as in the window icon),
  // scaled in premultiplied space: the light of each area the icon's pixels cover.
  raised_.resize(static_cast<std::size_t>(kIconBytes));
  raise_alpha(frame_.constBits(), raised_.data(), kIconSide * kIconSide);
  scaled_.resize(4 * pixels);
  downscale_premultiplied(raised_.data(), kIconSide, scaled_.data(), s);
  if (argb_) {
    // Straight-alpha words. X Render's convention for a 32-bit window is premultiplied, but the
    // tray that offers such a visual here (tint2, with transparency on) reads the window back as
    // straight alpha and lays it over its background itself: premultiplied words came out 26
    // levels too dark on average at the icon's see-through edges. (Under a compositing manager
    // it applies the alpha twice, which neither form undoes; docs/desktops.md has the figures.)
    to_straight_argb(scaled_.data(), image_.data(), static_cast<int>(pixels));
  } else {
    // Laid over what the tray shows behind it, as the window icon's straight pixels would be.
    const bool background = background_.size() == pixels;
    for (std::size_t i = 0; i < pixels; ++i) {
      image_[i] = straight_over(&scaled_[4 * i], background ? background_[i] & 0xFFFFFF : 0);
    }
  }
  if (swap_bytes_) {
    for (std::uint32_t& word : image_) word = __builtin_bswap32(word);
  }
  xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(s),
                static_cast<std::uint16_t>(s), static_cast<std::int16_t>((width_ - s) / 2),
                static_cast<std::int16_t>((height_ - s) / 2), 0, argb_ ? 32 : 24,
                static_cast<std::uint32_t>(4 * pixels),
                reinterpret_cast<const std::uint8_t*>(image_.data()));
  xcb_flush(connection_);
}

}  // namespace fracticon::platform

#include "platform/tray/x11_tray_menu.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>
#include <utility>

#include "platform/tray/popup_placement.h"
#include "platform/x11/x11_keysym.h"
#include "platform/x11/xcb_reply.h"

namespace fracticon::platform {
namespace {

constexpr const char* kLabels[] = {"Show preview", "Start at login", "Quit"};

constexpr xcb_keysym_t kEscape = 0xff1b, kReturn = 0xff0d, kKeypadEnter = 0xff8d, kSpace = 0x20,
                       kUp = 0xff52, kDown = 0xff54, kKeypadUp = 0xff97, kKeypadDown = 0xff99;

// The pointer events the menu's grab reports to it.
constexpr std::uint32_t kPointerEvents =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;

// The buttons that choose an entry: the wheel's (4 and up) only scroll.
bool choosing_button(xcb_button_t button) { return button >= 1 && button <= 3; }

}  // namespace

X11TrayMenu::X11TrayMenu(Actions actions)
    : actions_(std::move(actions)),
      popup_("_NET_WM_WINDOW_TYPE_POPUP_MENU", kPointerEvents | XCB_EVENT_MASK_KEY_PRESS) {
  popup_.input = [this](const xcb_generic_event_t& event) { input(event); };
  popup_.lost = [this] { close(); };
}

X11TrayMenu::~X11TrayMenu() { close(); }

void X11TrayMenu::lay_out() {
  const QFontMetrics metrics(QGuiApplication::font());
  const int padding = std::max(4, metrics.height() / 3);
  row_ = metrics.height() + padding;
  mark_ = std::max(8, metrics.ascent() - 1);
  top_ = border_ + padding / 2;
  text_x_ = border_ + padding + mark_ + padding;
  int widest = 0;
  for (const char* label : kLabels) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(label)));
  }
  width_ = text_x_ + widest + 3 * padding + border_;
  height_ = 2 * top_ + kEntries * row_;
}

QImage X11TrayMenu::picture() const {
  QImage picture(width_, height_, QImage::Format_RGB32);
  const QPalette palette = QGuiApplication::palette();
  QPainter painter(&picture);
  painter.fillRect(picture.rect(), palette.color(QPalette::Window));
  painter.setPen(palette.color(QPalette::Mid));
  painter.drawRect(0, 0, width_ - 1, height_ - 1);
  painter.setFont(QGuiApplication::font());
  for (int entry = 0; entry < kEntries; ++entry) {
    const QRect row(border_, top_ + entry * row_, width_ - 2 * border_, row_);
    const bool hot = entry == hovered_;
    if (hot) painter.fillRect(row, palette.color(QPalette::Highlight));
    const QColor ink = palette.color(hot ? QPalette::HighlightedText : QPalette::WindowText);
    painter.setPen(ink);
    painter.drawText(QRect(text_x_, row.y(), row.right() - text_x_, row_),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kLabels[entry]));
    if (entry != kShowPreview && entry != kStartAtLogin) continue;
    // The check box, and its mark while the preview shows (or the program starts at login).
    const QRect box(row.x() + (text_x_ - row.x() - mark_) / 2, row.y() + (row_ - mark_) / 2, mark_,
                    mark_);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (!(entry == kShowPreview ? checked_ : login_checked_)) continue;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(ink, std::max(2.0, mark_ / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    const QRectF inner = QRectF(box).adjusted(mark_ * 0.2, mark_ * 0.2, -mark_ * 0.2, -mark_ * 0.2);
    tick.moveTo(inner.left(), inner.top() + inner.height() * 0.55);
    tick.lineTo(inner.left() + inner.width() * 0.4, inner.bottom());
    tick.lineTo(inner.right(), inner.top());
    painter.drawPath(tick);
    painter.restore();
  }
  return picture;
}

void X11TrayMenu::read_checks() {
  checked_ = actions_.preview_shown && actions_.preview_shown();
  login_checked_ = actions_.starts_at_login && actions_.starts_at_login();
}

void X11TrayMenu::open(int x, int y, xcb_timestamp_t time) {
  if (open_ || !popup_.available()) return;
  read_checks();
  hovered_ = kNone;
  armed_ = false;
  lay_out();
  popup_.show(place_popup(x, y, width_, height_, popup_.monitor_at(x, y), 1));
  // Grabbed for the press that opened it (the pointer is still ours from it), the events
  // reported to the menu's window whichever window they are over (owner_events off): the tray
  // icon and the preview get none meant for the menu, such as its Esc.
  xcb_connection_t* const connection = popup_.connection();
  const auto pointer_cookie =
      xcb_grab_pointer(connection, 0, popup_.id(), kPointerEvents, XCB_GRAB_MODE_ASYNC,
                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, time);
  const auto keyboard_cookie =
      xcb_grab_keyboard(connection, 0, popup_.id(), time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  const XcbReply<xcb_grab_pointer_reply_t> pointer{
      xcb_grab_pointer_reply(connection, pointer_cookie, nullptr)};
  const XcbReply<xcb_grab_keyboard_reply_t> keyboard{
      xcb_grab_keyboard_reply(connection, keyboard_cookie, nullptr)};
  keyboard_ = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS;
  open_ = true;
  // Without the pointer (another client holds it) the menu could not see a click elsewhere.
  if (!pointer || pointer->status != XCB_GRAB_STATUS_SUCCESS) {
    close();
    return;
  }
  // Drawn once the grabs are held: whoever sees the entries can count on them.
  popup_.draw(picture());
}

void X11TrayMenu::close() {
  if (!open_) return;
  open_ = false;
  // Released before the window goes: whoever sees it go can take the pointer.
  xcb_connection_t* const connection = popup_.connection();
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  if (keyboard_) xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
  keyboard_ = false;
  popup_.hide();  // sends the requests
}

void X11TrayMenu::refresh() {
  if (!open_) return;
  read_checks();
  popup_.draw(picture());
}

int X11TrayMenu::entry_at(int x, int y) const {
  if (x < border_ || x >= width_ - border_ || y < top_) return kNone;
  const int entry = (y - top_) / row_;
  return entry < kEntries ? entry : kNone;
}

void X11TrayMenu::hover(int entry) {
  if (entry == hovered_) return;
  hovered_ = entry;
  popup_.draw(picture());
}

void X11TrayMenu::choose(int entry) {
  // Closed first: the grabs are gone before whatever the entry does (Quit ends the program).
  close();
  if (entry == kShowPreview) {
    if (actions_.show_preview && actions_.preview_shown) {
      actions_.show_preview(!actions_.preview_shown());
    }
  } else if (entry == kStartAtLogin) {
    if (actions_.start_at_login && actions_.starts_at_login) {
      actions_.start_at_login(!actions_.starts_at_login());
    }
  } else if (entry == kQuit) {
    if (actions_.quit) actions_.quit();
  }
}

void X11TrayMenu::input(const xcb_generic_event_t& event) {
  if (!open_) return;
  switch (event.response_type & 0x7F) {
    case XCB_BUTTON_PRESS: {
      // Under the grab, every press comes here, in the menu's coordinates: one outside it closes
      // it (and goes nowhere else).
      const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
      if (press.event_x < 0 || press.event_y < 0 || press.event_x >= width_ ||
          press.event_y >= height_) {
        close();
      } else if (choosing_button(press.detail)) {
        armed_ = true;
        hover(entry_at(press.event_x, press.event_y));
      }
      break;
    }
    case XCB_BUTTON_RELEASE: {
      const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(event);
      const int entry = entry_at(release.event_x, release.event_y);
      if (armed_ && choosing_button(release.detail) && entry != kNone) choose(entry);
      break;
    }
    case XCB_MOTION_NOTIFY: {
      const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
      const int entry = entry_at(motion.event_x, motion.event_y);
      armed_ = armed_ || entry != kNone;
      hover(entry);
      break;
    }
    case XCB_KEY_PRESS:
      key(reinterpret_cast<const xcb_key_press_event_t&>(event));
      break;
    default:
      break;
  }
}

void X11TrayMenu::key(const xcb_key_press_event_t& event) {
  const xcb_keysym_t key = pressed_keysym(popup_.connection(), event);
  if (key == kEscape) {
    close();
  } else if (key == kUp || key == kKeypadUp) {
    hover(hovered_ <= 0 ? kEntries - 1 : hovered_ - 1);
  } else if (key == kDown || key == kKeypadDown) {
    hover(hovered_ == kNone || hovered_ == kEntries - 1 ? 0 : hovered_ + 1);
  } else if ((key == kReturn || key == kKeypadEnter || key == kSpace) && hovered_ != kNone) {
    choose(hovered_);
  }
}

}  // namespace fracticon::platform
